// Shared pieces of the data store's tests: the scratch directory and file
// helpers of the test-support library.
#pragma once

#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace satchel::store::testing {

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

}  // namespace satchel::store::testing
