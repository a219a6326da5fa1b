#pragma once
// The readable text of a failed request: "[<status>] <message>" when the receiver answered
// with an error status and a JSON body carrying a text "message", else the error's own text.

#include <exception>
#include <optional>
#include <string>

namespace zt::app {

std::string humanErrorMessage(const std::exception_ptr& error);

// The text "message" of an error answer's JSON body; none for any other body.
std::optional<std::string> errorAnswerMessage(const std::string& body);

// The text with the values of "pin" and "token" query keys replaced by "***": request errors
// name their URL, and neither secret may reach a log line or a shown message.
std::string redactSecrets(std::string text);
std::string humanErrorMessage(const std::exception& error);

}  // namespace zt::app
