// The question put to the user when a partner logs in and the tool was asked to ask first: let them act, let them only watch, or disconnect them.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>

class QLabel;
class QPushButton;

class AskDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int ANSWER_WITHIN_MS = 60000;
    enum class Answer { AllowControl, ViewOnly, Disconnect };

    // Not modal: the sharing goes on while the dialog waits. `answered`
    // runs once, with the user's answer, or with `unanswered` (watching
    // only, unless told otherwise) when the time is up or the dialog is
    // closed unanswered; the dialog then deletes itself.
    AskDialog(const QString &address, int answer_within_ms, std::function<void(Answer)> answered,
              Answer unanswered = Answer::ViewOnly);

    QPushButton *allow = nullptr;
    QPushButton *view = nullptr;
    QPushButton *disconnect = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void answer(Answer given);

    QLabel *question = nullptr;
    QTimer deadline;
    std::function<void(Answer)> answered;
    Answer unanswered;
};
