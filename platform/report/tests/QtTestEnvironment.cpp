// The report tests need the program's guarded QApplication (fonts, painting,
// widgets) before the first test.
#include "platform/ui/tests/QtTestApp.h"

namespace {

const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(uitest::QtEnvironment());

}  // namespace
