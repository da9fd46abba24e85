// SPDX-License-Identifier: Apache-2.0
// Runs a test program inside a throwaway controller root made with bwrap, so
// that the library works at its real fixed paths (/conf, /var/tmp, ...)
// without ever touching the machine's own.
#pragma once

#include <string>

namespace sandbox {

// Call first in main(). Outside a sandbox it re-runs the program inside a
// fresh one and returns the program's exit status there (the caller returns
// it); inside it returns -1 and the test program goes on.
int enter(int argc, char** argv);

// True inside the sandbox.
bool inside();

// The folders of the machine bound read-only into the sandbox (the build and
// source trees, at their own paths). They may lie under /tmp: whatever
// cleans a sandbox's folders leaves them alone.
bool is_bound_from_outside(const std::string& path);

}  // namespace sandbox
