// common (its source is listed for vantrel_common)
#pragma once
#include "Base.h"
