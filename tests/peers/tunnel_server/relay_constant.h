// The relay proof constant this build shares with its relays.
#pragma once

#include "relay_frame.h"

namespace tunnel_peer {

RelayProofConstant relay_proof_constant();

}  // namespace tunnel_peer
