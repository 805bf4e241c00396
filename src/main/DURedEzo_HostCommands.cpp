// DURedEzo_HostCommands.cpp
// The intervals of the host commands, and their place in the event thread's procedures.
#include "DURedEzo_HostCommands.h"

#include <mutex>

#include "DURedEzo_AplEventMediatorStart.h"

namespace DURedEzo_RazirOvEVud {

namespace {

std::mutex sv_timings_mutex;     // guards sv_timings
HostCommandTimings sv_timings;   // the product's values unless a test changed them

} // namespace

void SetHostCommandTimings(const HostCommandTimings& cr_timings)
{
    std::lock_guard<std::mutex> v_lock(sv_timings_mutex);
    sv_timings = cr_timings;
}

HostCommandTimings GetHostCommandTimings()
{
    std::lock_guard<std::mutex> v_lock(sv_timings_mutex);
    return sv_timings;
}

void StartProcedures::AplRestart(MainEventThread& r_mother, AplEvent_AplRestart& r_event)
{
    RunAplRestart(r_mother, r_event);
}

void StartProcedures::OnVersionUpgrade(MainEventThread& r_mother, AplEvent_OnVersionUpgrade& r_event)
{
    RunVersionUpgradeCheck(r_mother, r_event);
}

void StartProcedures::OnGetLog(MainEventThread& r_mother, AplEvent_OnGetLog& r_event)
{
    RunGetLog(r_mother, r_event);
}

} // namespace DURedEzo_RazirOvEVud
