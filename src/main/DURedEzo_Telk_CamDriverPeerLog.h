// DURedEzo_Telk_CamDriverPeerLog.h
// PeerLogThrottle: which refusals of the notification listener (a request too large, too
// slow, or never started) are logged at level 3. The listener is bound to every interface
// of the box, so a hostile peer could otherwise fill the log: the first refusal of each
// peer address in an interval gets the level-3 line, the others a level-6 line, and the
// next level-3 line of that address says how many were not shown.
//
// Thread: one thread only (the listener's); no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace DURedEzo_RazirOvEVud {

class PeerLogThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    /// At most v_max_peers addresses are remembered; beyond them, one shared entry stands
    /// for every other address (so the map never grows with the number of peers).
    PeerLogThrottle(std::chrono::milliseconds v_interval, std::size_t v_max_peers);

    /// True when a refusal of cr_peer at v_now gets the level-3 line; r_unshown is then
    /// the number of refusals of that entry since its last level-3 line (else untouched).
    bool Admit(const std::string& cr_peer, Clock::time_point v_now, std::size_t& r_unshown);

    /// Addresses remembered now (the shared entry included).
    std::size_t GetPeerCount() const { return mv_peers.size(); }

private:
    struct Entry {
        Clock::time_point mv_next; // the next level-3 line of this entry from here on
        std::size_t mv_unshown = 0;
    };

    // Forgets the entries whose interval is over (their unshown count goes with them).
    void PruneExpired(Clock::time_point v_now);

    const Clock::duration mv_interval;
    const std::size_t mv_max_peers;
    std::unordered_map<std::string, Entry> mv_peers;
};

} // namespace DURedEzo_RazirOvEVud
