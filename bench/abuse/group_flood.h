#pragma once
// The group flood against a real instance (see group_flood.cpp).

#include <string>

// `instanceHost` is the zt_instance_host program; the status is 0 when the goals were met.
int runGroupFlood(const std::string& instanceHost);
