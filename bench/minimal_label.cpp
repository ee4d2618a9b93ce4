// The smallest Qt 5 window worth comparing against: one QLabel.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QLabel label("Veskor");
    label.setWindowTitle("Minimal");
    label.resize(300, 150);
    label.show();
    return QApplication::exec();
}
