/*
 * Returns the text the build defines as PELMARIK_VERSION.
 */
#include "PelmarikCore/Support/Version.h"

namespace pelmarik {

const char* versionText() { return PELMARIK_VERSION; }

}  // namespace pelmarik
