// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// A failed allocation: Kalvor__constructor then returns NULL, leaks nothing
// and leaves no descriptor open.  This executable replaces malloc and free
// (glibc's own allocator serves them, through __libc_malloc and
// __libc_free), so that the n-th allocation from a given moment fails; each
// case runs in a child process.
#include <atomic>
#include <cstdlib>

#include "fixtures/handles.hpp"

using namespace wave;

extern "C" void *__libc_malloc(size_t size);
extern "C" void __libc_free(void *p);

namespace {

std::atomic<long> g_failIn{-1};  // allocations until the one that fails; -1: none fails
std::atomic<bool> g_counting{false};
std::atomic<long> g_made{0}, g_live{0};  // while counting: allocations made, and not yet freed

}  // namespace

extern "C" void *malloc(size_t size) {
    if (g_failIn >= 0 && g_failIn-- == 0) return nullptr;
    void *p = __libc_malloc(size);
    if (p != nullptr && g_counting) {
        ++g_made;
        ++g_live;
    }
    return p;
}

extern "C" void free(void *p) {
    if (p != nullptr && g_counting) --g_live;
    __libc_free(p);
}

TEST(Allocation, AConstructorWhoseAllocationFailsReturnsNullAndLeavesNothingBehind) {
    const std::string input = tempPath(".in.wav"), output = tempPath(".out.wav");
    writeFile(input, riff({fmt(2, 44100), data(samples({1, -1}))}));
    for (bool forReading : {true, false}) {
        SCOPED_TRACE(forReading ? "reading" : "writing");
        const std::string &path = forReading ? input : output;
        g_made = 0;
        g_counting = true;
        Kalvor__destructor(Kalvor__constructor(path.c_str(), 44100, 2, forReading));
        g_counting = false;
        const long allocations = g_made;
        ASSERT_GE(allocations, 1);
        for (long n = 0; n < allocations; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n + 1 << " of " << allocations << " fails");
            const ChildEnd end = inChild([&] {
                const size_t before = openDescriptors().size();
                g_live = 0;
                g_counting = true;
                g_failIn = n;
                Kalvor *h = Kalvor__constructor(path.c_str(), 44100, 2, forReading);
                g_failIn = -1;
                g_counting = false;
                if (h != nullptr) return 1;
                if (g_live != 0) return 2;
                return openDescriptors().size() == before ? 0 : 3;
            });
            EXPECT_TRUE(end.exitedWith(0))
                << "the child " << end << " (1: a handle came back, 2: memory leaked, 3: a descriptor stayed open)";
        }
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
}
