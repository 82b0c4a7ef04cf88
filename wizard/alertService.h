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

// A button of a question that is named by what it does; returnCode is what alertDidEnd gets.
struct AlertChoice {
    QString title;
    int returnCode;
    QMessageBox::ButtonRole role = QMessageBox::ActionRole;
};

class alertService : public QObject {
    Q_OBJECT
public:
    // alertDidEnd(returnCode, type) runs after each answer: 1 for "OK", 0 for "Cancel", a
    // choice's own return code for its button.
    alertService(QWidget* window, std::function<void(int returnCode, int type)> alertDidEnd, QObject* parent = nullptr);
    ~alertService() override;

    // "OK", the default, and, where the type asks a question (alertHasCancel), "Cancel". The
    // message is plain text: nothing in it is interpreted.
    void runAlert(const QString& message, int type);
    // A question whose buttons say what they do: the choices in their order, the first the
    // default (so the caller puts the safe one first), then "Cancel" (return code 0), which
    // Escape answers.
    void runChoice(const QString& message, int type, std::vector<AlertChoice> choices);

    QMessageBox* currentAlert() const { return shown; }
    int queued() const { return static_cast<int>(waiting.size()); }

private:
    struct Pending {
        QString message;
        int type;
        std::vector<AlertChoice> choices;  // none: OK and, where the type asks, Cancel
    };
    void show(const Pending& alert);
    void answered(QMessageBox* box, int type);

    QWidget* window;
    std::function<void(int, int)> alertDidEnd;
    QPointer<QMessageBox> shown;
    std::deque<Pending> waiting;
};
