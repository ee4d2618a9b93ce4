// The question put to the user when a partner logs in and the tool was asked to ask first: let them act, let them only watch, or disconnect them.
#include "askdialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

AskDialog::AskDialog(const QString &address, int answer_within_ms, std::function<void(Answer)> answered, Answer unanswered)
    : answered(std::move(answered)), unanswered(unanswered)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Veskor — партнёр %1").arg(address));
    setWindowIcon(QIcon(QStringLiteral("/usr/share/icons/orrisk/128x128/apps/veskor.png")));
    // places fixed as in the password window, so that the buttons stay where the user saw them
    setFixedSize(460, 130);
    question = new QLabel(QStringLiteral("Партнёр %1 видит ваш рабочий стол. Разрешить ему управление?").arg(address), this);
    question->setGeometry(12, 10, 436, 56);
    question->setWordWrap(true);
    allow = new QPushButton(QStringLiteral("Разрешить управление"), this);
    allow->setGeometry(12, 80, 170, 36);
    view = new QPushButton(QStringLiteral("Только просмотр"), this);
    view->setGeometry(192, 80, 140, 36);
    disconnect = new QPushButton(QStringLiteral("Отключить"), this);
    disconnect->setGeometry(342, 80, 106, 36);
    connect(allow, &QPushButton::clicked, this, [this] { answer(Answer::AllowControl); });
    connect(view, &QPushButton::clicked, this, [this] { answer(Answer::ViewOnly); });
    connect(disconnect, &QPushButton::clicked, this, [this] { answer(Answer::Disconnect); });
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] { answer(this->unanswered); });
    deadline.start(answer_within_ms);
}

void AskDialog::answer(Answer given)
{
    if (!answered)
        return;
    deadline.stop();
    const auto tell = std::move(answered);
    answered = nullptr;
    tell(given);
    close();
}

void AskDialog::closeEvent(QCloseEvent *event)
{
    // closed unanswered: as when the time is up
    answer(unanswered);
    QDialog::closeEvent(event);
}
