// LoopbackBlock.h
// The loopback addresses on which this test process runs its peers that must listen on a
// fixed port (443): a block 127.A.B.0/24 drawn at random and held under an exclusive
// lock (one lock file per block in /tmp/vantrel-loopback/) for the life of the process.
// So no two test processes, of one run or of two runs on one machine, bind the same
// address. A block with an address already bound on port 443 (by a program that does not
// take the lock) is passed over and another one drawn. 127.0.0.0/16 is never drawn: the
// lab and the peers' defaults live there.
// A program that listens on every local address (0.0.0.0), as the client's notification
// listener does, cannot be kept apart by its address: such a process gets a port of its
// own instead, held the same way (one lock file per port in the same folder).
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// The v_index-th address of this process's block, "127.A.B.<v_index>" (v_index 1..254).
std::string LoopbackAddress(unsigned v_index);

// This process's TCP port for a listener on 0.0.0.0: drawn at random below the kernel's
// ephemeral ports (so no outgoing connection holds it), locked for the life of the
// process, and passed over when some program already listens on it. The same port on
// every call.
uint16_t WildcardListenerPort();

} // namespace testsupport
