// DURedEzo_main.cpp
// Process entry of the camera client.
#include <cstdio>

#include "DURedEzo_Log.h"

int main()
{
    DUREDEZO_LOG(4, "Vantrel camera client: start");
    std::fprintf(stderr, "vantrel_client: the runtime core is built; the service connection and the camera side are not yet part of this build.\n");
    return 0;
}
