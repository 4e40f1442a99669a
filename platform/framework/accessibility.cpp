// Drop-down lists named by their labels, and the windows' descriptions.
#include "platform/framework/accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace vexlo::fw {
namespace {

// A drop-down list as a screen reader reads it: its name is its accessible
// name or its label's text, its value the current row; its one child is the
// list that opens, and "showMenu" (or "press") opens it.
class NamedComboBox : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            return Combo()->isEditable() && Combo()->lineEdit() ? Combo()->lineEdit()->text()
                                                                : Combo()->currentText();
        }
        return QAccessibleWidget::text(kind);
    }

    int childCount() const override { return Combo()->view() ? 1 : 0; }

    QAccessibleInterface* child(int index) const override {
        if (index != 0 || !Combo()->view()) return nullptr;
        return QAccessible::queryAccessibleInterface(Combo()->view());
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && Combo()->view() && child->object() == Combo()->view() ? 0 : -1;
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            Combo()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* Combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* AccessibleControl(const QString& className, QObject* object) {
    if (className == u"QComboBox") {
        if (auto* combo = qobject_cast<QComboBox*>(object)) return new NamedComboBox(combo);
    }
    return nullptr;
}

}  // namespace

void InstallAccessibleControls() {
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleControl);
        return true;
    }();
    (void)installed;
}

void SetAccessibleDescription(CWnd& window, std::string_view description) {
    QWidget* widget = window.Widget();
    if (!widget) return;
    widget->window()->setAccessibleDescription(
        QString::fromUtf8(description.data(), static_cast<qsizetype>(description.size())));
}

}  // namespace vexlo::fw
