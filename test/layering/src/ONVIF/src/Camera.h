// ONVIF: may include base, threadif and common
#pragma once
#include "Base.h"
#include "Worker.h"
#include "onvif/../Gadget.h"
