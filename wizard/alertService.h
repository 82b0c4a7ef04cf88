#pragma once
// Messages to the user as window-modal boxes on the main window, opened without
// blocking. One box is shown at a time; an alert raised while another is shown waits
// and appears when the first is answered.
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

#include <QMessageBox>
class QWidget;

class alertService : public QObject {
    Q_OBJECT
public:
    // alertDidEnd(returnCode, type) runs after each answer: 1 for "OK", 0 for "Cancel".
    // cancelFirst: the types whose OK destroys something (files); Enter answers Cancel there.
    alertService(QWidget* window, std::function<void(int returnCode, int type)> alertDidEnd,
                 std::vector<int> cancelFirst = {}, QObject* parent = nullptr);
    ~alertService() override;

    // "OK" (the default button unless the type is one of cancelFirst) and, unless type is
    // 0 or 3, "Cancel". The message is plain text:
    // nothing in it is interpreted.
    void runAlert(const QString& message, int type);

    QMessageBox* currentAlert() const { return shown; }
    int queued() const { return static_cast<int>(waiting.size()); }

private:
    struct Pending {
        QString message;
        int type;
    };
    void show(const Pending& alert);
    void answered(QMessageBox* box, int type);

    QWidget* window;
    std::function<void(int, int)> alertDidEnd;
    std::vector<int> cancelFirst;
    QPointer<QMessageBox> shown;
    std::deque<Pending> waiting;
};
