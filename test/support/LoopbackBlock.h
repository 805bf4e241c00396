// LoopbackBlock.h
// The loopback addresses on which this test process runs its peers that must listen on a
// fixed port (443): a block 127.A.B.0/24 drawn at random and held under an exclusive
// lock (one lock file per block in /tmp/vantrel-loopback/) for the life of the process.
// So no two test processes, of one run or of two runs on one machine, bind the same
// address. A block with an address already bound on port 443 (by a program that does not
// take the lock) is passed over and another one drawn. 127.0.0.0/16 is never drawn: the
// lab and the peers' defaults live there.
#pragma once

#include <string>

namespace testsupport {

// The v_index-th address of this process's block, "127.A.B.<v_index>" (v_index 1..254).
std::string LoopbackAddress(unsigned v_index);

} // namespace testsupport
