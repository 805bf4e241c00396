// OnvifTypes.h
// Every ONVIF data type of the library, split by service.
#pragma once

#include "OnvifRequestTypes.h"
#include "OnvifTypesCommon.h"
#include "OnvifTypesDevice.h"
#include "OnvifTypesEncoder.h"
#include "OnvifTypesEvent.h"
#include "OnvifTypesMedia.h"
#include "OnvifTypesPtz.h"
