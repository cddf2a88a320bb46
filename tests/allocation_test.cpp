// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// A failed allocation: Kalvor__constructor then returns NULL, leaks nothing
// and leaves no descriptor open.  The counting allocator
// (fixtures/counting_alloc.c), linked into this executable, makes the n-th
// allocation from a given moment fail; each case runs in a child process.
#include <cstdlib>

#include "fixtures/counting_alloc.h"
#include "fixtures/handles.hpp"

using namespace wave;

TEST(Allocation, AConstructorWhoseAllocationFailsReturnsNullAndLeavesNothingBehind) {
    const std::string input = tempPath(".in.wav"), output = tempPath(".out.wav");
    writeFile(input, riff({fmt(2, 44100), data(samples({1, -1}))}));
    for (bool forReading : {true, false}) {
        SCOPED_TRACE(forReading ? "reading" : "writing");
        const std::string &path = forReading ? input : output;
        const long made = counting_alloc_made();
        Kalvor__destructor(Kalvor__constructor(path.c_str(), 44100, 2, forReading));
        const long allocations = counting_alloc_made() - made;
        ASSERT_GE(allocations, 1);
        for (long n = 0; n < allocations; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n + 1 << " of " << allocations << " fails");
            const ChildEnd end = inChild([&] {
                const size_t before = openDescriptors().size();
                const long live = counting_alloc_live();
                counting_alloc_fail_in(n);
                Kalvor *h = Kalvor__constructor(path.c_str(), 44100, 2, forReading);
                counting_alloc_fail_in(-1);
                if (h != nullptr) return 1;
                if (counting_alloc_live() != live) return 2;
                return openDescriptors().size() == before ? 0 : 3;
            });
            EXPECT_TRUE(end.exitedWith(0))
                << "the child " << end << " (1: a handle came back, 2: memory leaked, 3: a descriptor stayed open)";
        }
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
}
