#pragma once

namespace pelmarik {

// The version shown in the status ("1.1"); the project's version in the build.
const char* versionText();

}  // namespace pelmarik
