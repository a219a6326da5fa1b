#!/usr/bin/env python3
"""Drives a headless Chromium through the browser share page like a person would: opens the
page, enters a wrong PIN, then the right one, and waits while the owner decides. Accepted: it
downloads the first file listed and reloads the page. Refused: it reads the refusal, reloads
and enters wrong PINs until the entry locks. Speaks WebDriver to chromedriver on loopback.

Prints "waiting-shown" once the page shows that it waits for the owner (the test decides
then), and at the end one line "report <json>" with what the page showed. The caller runs it
where nothing but loopback is reachable.

  drive_chromium.py --url URL --pin PIN --wrong-pin PIN --downloads DIR --screenshots DIR
                    [--scenario accepted|refused]
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

STEP_TIMEOUT = 30.0
# The page's visible view, as a JavaScript expression.
VIEW = ("['waiting','pin-form','message','files']"
        ".filter(id => !document.getElementById(id).hidden).join(',')")

# Everything that would make Chromium talk to the outside stays off; the host rule turns any
# name other than the loopback address into a failed lookup.
CHROMIUM_ARGS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
    "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-extensions",
    "--disable-default-apps", "--disable-domain-reliability",
    "--disable-client-side-phishing-detection",
    "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication",
    "--no-pings", "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
    "--window-size=900,640", "--lang=en-US",
]


class WebDriver:
    def __init__(self, port: int):
        self.base = f"http://127.0.0.1:{port}"
        self.session = ""

    def call(self, method: str, path: str, body: object | None = None) -> object:
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.code} {error.read()[:500]!r}") from None

    def s(self, method: str, path: str, body: object | None = None) -> object:
        return self.call(method, f"/session/{self.session}{path}", body)

    def element(self, css: str) -> str:
        # A reference is an object with one key (the protocol's fixed element key).
        found = self.s("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def script(self, source: str, *args: object) -> object:
        return self.s("POST", "/execute/sync", {"script": source, "args": list(args)})

    def wait(self, what: str, source: str) -> object:
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            value = self.script(source)
            if value:
                return value
            time.sleep(0.05)
        raise RuntimeError(f"timed out waiting for {what}; page shows {self.view()!r}")

    def view(self) -> str:
        return self.script(f"return {VIEW} + ' ' + document.getElementById('message').textContent;")

    def screenshot(self, path: str) -> None:
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("GET", "/screenshot")))


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_driver(port: int) -> subprocess.Popen:
    driver = subprocess.Popen(["chromedriver", f"--port={port}", "--allowed-ips=127.0.0.1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + STEP_TIMEOUT
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=2) as r:
                if json.loads(r.read())["value"]["ready"]:
                    return driver
        except OSError:
            time.sleep(0.1)
    driver.kill()
    raise RuntimeError("chromedriver did not start")


def wait_for_download(folder: str) -> str:
    deadline = time.monotonic() + STEP_TIMEOUT
    while time.monotonic() < deadline:
        names = os.listdir(folder)
        done = [n for n in names if not n.endswith(".crdownload") and not n.startswith(".")]
        if done and len(done) == len(names):
            return done[0]
        time.sleep(0.05)
    raise RuntimeError(f"no finished download in {folder}: {os.listdir(folder)}")


def wait_view(web: WebDriver, view: str) -> None:
    web.wait(f"the view {view}", f"return {VIEW} === '{view}';")


def text_of(web: WebDriver, element_id: str) -> str:
    return web.script(f"return document.getElementById('{element_id}').textContent;")


def submit_pin(web: WebDriver, value: str) -> None:
    # Submitting shows the waiting notice at once, until the answer arrives.
    pin = web.element("#pin")
    web.s("POST", f"/element/{pin}/clear", {})
    web.s("POST", f"/element/{pin}/value", {"text": value})
    web.s("POST", f"/element/{web.element('#pin-submit')}/click", {})


def wrong_pin_answer(web: WebDriver, value: str) -> str:
    submit_pin(web, value)
    wait_view(web, "pin-form")
    return text_of(web, "pin-error")


def wait_for_owner(web: WebDriver, report: dict) -> None:
    wait_view(web, "waiting")
    report["waiting"] = text_of(web, "waiting-text")
    print("waiting-shown", flush=True)


def accepted(args: argparse.Namespace, web: WebDriver, report: dict) -> None:
    wait_view(web, "pin-form")
    report["pinLabel"] = text_of(web, "pin-label")
    report["pinError"] = wrong_pin_answer(web, args.wrong_pin)
    web.screenshot(os.path.join(args.screenshots, "pin.png"))

    submit_pin(web, args.pin)
    wait_for_owner(web, report)

    wait_view(web, "files")
    report.update(web.script(
        "const text = id => document.getElementById(id).textContent;"
        "return {filesTitle: text('files-title'), nameColumn: text('column-name'),"
        " sizeColumn: text('column-size'), alias: text('alias'),"
        " rows: [...document.querySelectorAll('#file-rows tr')].map(row => ({"
        "  name: row.cells[0].textContent, size: row.cells[1].textContent,"
        "  href: row.querySelector('a').getAttribute('href')}))};"))
    web.screenshot(os.path.join(args.screenshots, "files.png"))

    web.s("POST", f"/element/{web.element('#file-rows a')}/click", {})
    report["downloaded"] = wait_for_download(args.downloads)

    # A reload resumes the accepted session: the list again, without the PIN.
    web.s("POST", "/refresh", {})
    report["afterReload"] = web.wait(
        "the page after the reload", f"const v = {VIEW}; return v && v !== 'waiting' ? v : null;")


def refused(args: argparse.Namespace, web: WebDriver, report: dict) -> None:
    wait_view(web, "pin-form")
    wrong_pin_answer(web, args.wrong_pin)
    submit_pin(web, args.pin)
    wait_for_owner(web, report)
    wait_view(web, "message")
    report["rejected"] = text_of(web, "message")

    # The third wrong PIN of this address locks the entry.
    web.s("POST", "/refresh", {})
    wait_view(web, "pin-form")
    report["secondWrong"] = wrong_pin_answer(web, args.wrong_pin)
    report["locked"] = wrong_pin_answer(web, args.wrong_pin)
    report["entryDisabled"] = web.script(
        "return document.getElementById('pin').disabled &&"
        " document.getElementById('pin-submit').disabled;")
    web.screenshot(os.path.join(args.screenshots, "locked.png"))


def run(args: argparse.Namespace, web: WebDriver) -> dict:
    report: dict = {}
    web.s("POST", "/goog/cdp/execute", {"cmd": "Browser.setDownloadBehavior", "params": {
        "behavior": "allow", "downloadPath": args.downloads}})
    web.s("POST", "/url", {"url": args.url})
    {"accepted": accepted, "refused": refused}[args.scenario](args, web, report)
    return report


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--pin", required=True)
    parser.add_argument("--wrong-pin", required=True)
    parser.add_argument("--downloads", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--scenario", choices=["accepted", "refused"], default="accepted")
    args = parser.parse_args()

    port = free_port()
    driver = start_driver(port)
    web = WebDriver(port)
    try:
        with tempfile.TemporaryDirectory(prefix="zt-chromium-") as profile:
            web.session = web.call("POST", "/session", {"capabilities": {"alwaysMatch": {
                "browserName": "chrome",
                "acceptInsecureCerts": True,
                "goog:chromeOptions": {
                    "binary": "/usr/bin/chromium",
                    "args": CHROMIUM_ARGS + [f"--user-data-dir={profile}"],
                    "prefs": {"download.default_directory": args.downloads,
                              "download.prompt_for_download": False},
                },
            }}})["sessionId"]
            try:
                report = run(args, web)
            finally:
                web.call("DELETE", f"/session/{web.session}")
        print("report " + json.dumps(report), flush=True)
        return 0
    except Exception as error:  # the caller shows it as the test's failure
        print(f"error {error}", flush=True)
        return 1
    finally:
        driver.terminate()
        driver.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
