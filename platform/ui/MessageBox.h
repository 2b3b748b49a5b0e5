#pragma once
// The one way the dialog programs tell the user something in a box: the Qt view shows a real
// message box, tests record what the user would have seen and answer as a user would.
#include <deque>
#include <string>
#include <vector>

namespace qlx::ui {

enum class Icon { None, Error, Warning, Information, Question };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class Answer { Ok, Cancel, Yes, No, Retry };

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Texts are UTF-8, shown exactly as given.
  virtual Answer Show(const std::string& caption, const std::string& text, Icon icon,
                      Buttons buttons = Buttons::Ok) = 0;
};

// Records every box and answers from a queue (or with the first button when the queue is empty).
class RecordingMessageBox final : public MessageBox {
 public:
  struct Shown {
    std::string caption;
    std::string text;
    Icon icon;
    Buttons buttons;
  };
  Answer Show(const std::string& caption, const std::string& text, Icon icon, Buttons buttons) override {
    shown.push_back({caption, text, icon, buttons});
    if (!answers.empty()) {
      const Answer a = answers.front();
      answers.pop_front();
      return a;
    }
    switch (buttons) {
      case Buttons::YesNo:
      case Buttons::YesNoCancel: return Answer::Yes;
      case Buttons::RetryCancel: return Answer::Retry;
      default: return Answer::Ok;
    }
  }
  const Shown* Last() const { return shown.empty() ? nullptr : &shown.back(); }

  std::vector<Shown> shown;
  std::deque<Answer> answers;
};

}  // namespace qlx::ui
