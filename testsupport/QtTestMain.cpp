// GoogleTest with a QApplication, offscreen unless the caller chose a platform.
#include <gtest/gtest.h>

#include <QApplication>

namespace {
// The offscreen platform warns about window size hints it cannot pass on; nothing to act on.
void Filter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains("propagateSizeHints")) return;
  qt_message_output(type, context, text);
}
}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(Filter);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
