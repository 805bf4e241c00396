// DURedEzo_main.cpp
// Process entry of the camera client: no arguments; the whole run is ClientMain.
#include "DURedEzo_TelkAppMain.h"

int main()
{
    return DURedEzo_RazirOvEVud::ClientMain(DURedEzo_RazirOvEVud::ClientMainOptions());
}
