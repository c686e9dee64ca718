/*
 * Builds the returned array from an initializer that a configuration macro supplies.
 */
#include "relay_constant.h"

#include <quorvane/build_config.h>

namespace tunnel_peer {

RelayProofConstant relay_proof_constant() {
    return RelayProofConstant QUORVANE_RELAY_PROOF;
}

}  // namespace tunnel_peer
