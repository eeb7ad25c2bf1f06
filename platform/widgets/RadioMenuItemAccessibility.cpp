/*
 * Registers an accessibility factory that answers for checkable actions in an exclusive group and
 * leaves other objects to Qt. The object it returns keeps no copy of the item's state: each query
 * reads the action and the first menu that holds it, so answers follow later changes. A press from
 * assistive technology triggers the action as a click would.
 */
#include "platform/widgets/RadioMenuItemAccessibility.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {
class RadioMenuItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit RadioMenuItemAccessible(QAction* action) : m_action(action) {}

    // Turns false once the action is deleted or no menu holds it any more.
    bool isValid() const override { return m_action && menu(); }
    QObject* object() const override { return m_action; }
    QWindow* window() const override {
        QMenu* owner = menu();
        return owner ? owner->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(menu());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override {
        if (!m_action) return {};
        switch (t) {
            case QAccessible::Name: {
                QString name = m_action->text();
                // The mnemonic marker is not part of the spoken name: "&Small" is read as "Small".
                name.remove(QLatin1Char('&'));
                return name;
            }
            case QAccessible::Accelerator:
                return m_action->shortcut().toString(QKeySequence::NativeText);
            default:
                return {};
        }
    }

    QRect rect() const override {
        QMenu* owner = menu();
        if (!owner || !m_action) return {};
        // The menu gives the item's place in its own coordinates, while accessibility wants the
        // screen's: an item at (0, 24) in a menu at (300, 200) is reported at (300, 224).
        return owner->actionGeometry(m_action).translated(owner->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::Role role() const override { return QAccessible::RadioButton; }

    QAccessible::State state() const override {
        QAccessible::State s;
        QMenu* owner = menu();
        if (!m_action || !owner) return s;
        s.checkable = true;
        s.checked = m_action->isChecked();
        s.disabled = !m_action->isEnabled();
        s.invisible = !owner->isVisible() || !m_action->isVisible();
        // A menu item never takes widget focus; the menu's highlighted action stands for it.
        s.focused = owner->activeAction() == m_action;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast is needed before the pointer becomes void*: the action interface is the second
        // base, so its address differs from that of the object.
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && m_action && m_action->isEnabled()) m_action->trigger();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // An action can also sit in a toolbar or another widget, so the search passes over owners that
    // are not menus.
    QMenu* menu() const {
        if (!m_action) return nullptr;
        for (QObject* owner : m_action->associatedObjects())
            if (auto* found = qobject_cast<QMenu*>(owner)) return found;
        return nullptr;
    }

    // Clears itself when the action is deleted, since this object may outlive it; hence the null
    // checks in the methods above.
    QPointer<QAction> m_action;
};

QAccessibleInterface* radioMenuItemFactory(const QString&, QObject* object) {
    auto* action = qobject_cast<QAction*>(object);
    // Null means "not mine", and Qt goes on to its other ways of finding an interface.
    if (!action || !action->isCheckable()) return nullptr;
    const QActionGroup* group = action->actionGroup();
    if (!group || group->exclusionPolicy() == QActionGroup::ExclusionPolicy::None) return nullptr;
    return new RadioMenuItemAccessible(action);
}
}  // namespace

void installRadioMenuItemAccessibility() {
    // The static's initialiser runs once, so a repeated call installs nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(radioMenuItemFactory);
        return true;
    }();
    (void)installed;
}
