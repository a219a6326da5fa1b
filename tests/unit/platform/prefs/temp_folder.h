#pragma once
// Moved: tests/support/temp_folder.h.
#include "tests/support/temp_folder.h"
