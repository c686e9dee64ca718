// Installs the counting allocator in the crypto library before anything else allocates there.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdio>

namespace quorvane::test {
void* countingMalloc(size_t n, const char*, int);
void* countingRealloc(void* p, size_t n, const char*, int);
void countingFree(void* p, const char*, int);
}  // namespace quorvane::test

int main(int argc, char** argv) {
    using namespace quorvane::test;
    if (!CRYPTO_set_mem_functions(countingMalloc, countingRealloc, countingFree)) {
        std::fprintf(stderr, "the crypto library's allocator could not be replaced\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
