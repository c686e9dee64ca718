// Counts heap allocations for tests of allocation-free paths: every operator new of the process
// and, through the main() of this library, every allocation of the crypto library.
#pragma once

namespace quorvane::test {

long allocationCount();
void resetAllocationCount();

}  // namespace quorvane::test
