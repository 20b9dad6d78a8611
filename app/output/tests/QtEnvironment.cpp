// The check and report windows' tests need a running QApplication.
#include <QApplication>
#include <gtest/gtest.h>

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // A platform already set wins; otherwise the widgets run offscreen, with no display
        // needed.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and the argv pointers, so both must outlive
        // SetUp.
        static int argc = 1;
        static char name[] = "app_output_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// googletest owns and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
