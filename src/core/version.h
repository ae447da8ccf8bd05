#pragma once
// The rest of the program takes the version from here.
#include "version_info.h"
