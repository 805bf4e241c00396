// DURedEzo_Telk_CamDriverPeerLog.cpp
#include "DURedEzo_Telk_CamDriverPeerLog.h"

namespace DURedEzo_RazirOvEVud {

namespace {
// The key of the shared entry: no peer address is empty.
const std::string sv_other_peers;
} // namespace

PeerLogThrottle::PeerLogThrottle(std::chrono::milliseconds v_interval, std::size_t v_max_peers)
    : mv_interval(v_interval), mv_max_peers(v_max_peers)
{
}

void PeerLogThrottle::PruneExpired(Clock::time_point v_now)
{
    for (auto v_it = mv_peers.begin(); v_it != mv_peers.end();) {
        v_it = v_now >= v_it->second.mv_next ? mv_peers.erase(v_it) : std::next(v_it);
    }
}

// With a 60 s interval, a peer admitted at 0 s and refused at 10 s and 30 s is admitted again at
// 60 s with r_unshown 2. On false, r_unshown is left untouched.
bool PeerLogThrottle::Admit(const std::string& cr_peer, Clock::time_point v_now, std::size_t& r_unshown)
{
    auto v_it = mv_peers.find(cr_peer);
    if (v_it == mv_peers.end()) {
        if (mv_peers.size() >= mv_max_peers) {
            PruneExpired(v_now);
        }
        // When pruning frees no room, new peers share one entry and thus one interval and count.
        // That entry is added on top of the limit, so the map can hold mv_max_peers + 1 entries.
        const std::string& cr_key = mv_peers.size() < mv_max_peers ? cr_peer : sv_other_peers;
        v_it = mv_peers.find(cr_key);
        if (v_it == mv_peers.end()) {
            mv_peers.emplace(cr_key, Entry{v_now + mv_interval, 0});
            r_unshown = 0;
            return true;
        }
    }
    Entry& r_entry = v_it->second;
    if (v_now < r_entry.mv_next) {
        ++r_entry.mv_unshown;
        return false;
    }
    r_unshown = r_entry.mv_unshown;
    r_entry.mv_unshown = 0;
    r_entry.mv_next = v_now + mv_interval;
    return true;
}

} // namespace DURedEzo_RazirOvEVud
