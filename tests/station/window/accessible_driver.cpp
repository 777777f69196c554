#include "accessible_driver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <dlfcn.h>
#include <set>

namespace stationtest {

bool SwitchAccessibilityOn() {
    // QGuiApplicationPrivate::platform_integration, QPlatformIntegration::accessibility()
    // (the offscreen platform keeps the base class's) and QPlatformAccessibility::setActive.
    auto* const* integration = static_cast<void* const*>(
        ::dlsym(RTLD_DEFAULT, "_ZN22QGuiApplicationPrivate20platform_integrationE"));
    using AccessibilityOf = void* (*)(const void*);
    using SetActive = void (*)(void*, bool);
    const auto accessibilityOf = reinterpret_cast<AccessibilityOf>(
        ::dlsym(RTLD_DEFAULT, "_ZNK20QPlatformIntegration13accessibilityEv"));
    const auto setActive = reinterpret_cast<SetActive>(
        ::dlsym(RTLD_DEFAULT, "_ZN22QPlatformAccessibility9setActiveEb"));
    if (integration == nullptr || *integration == nullptr || accessibilityOf == nullptr ||
        setActive == nullptr) {
        return false;
    }
    void* accessibility = accessibilityOf(*integration);
    if (accessibility == nullptr) {
        return false;
    }
    setActive(accessibility, true);
    return QAccessible::isActive();
}

QAccessibleInterface* ApplicationRoot() {
    return QAccessible::queryAccessibleInterface(QCoreApplication::instance());
}

namespace {

// Some interfaces list as a child what also appears elsewhere (a combo box its list): each
// object is visited once.
void Collect(QAccessibleInterface* object, Interfaces& found,
             std::set<QAccessibleInterface*>& seen) {
    if (object == nullptr || !object->isValid() || !seen.insert(object).second) {
        return;
    }
    found.push_back(object);
    for (int index = 0; index < object->childCount(); ++index) {
        Collect(object->child(index), found, seen);
    }
}

bool RoleFits(QAccessibleInterface* object, std::optional<QAccessible::Role> role) {
    return !role || object->role() == *role;
}

} // namespace

Interfaces Descendants(QAccessibleInterface* root) {
    Interfaces found;
    std::set<QAccessibleInterface*> seen;
    Collect(root, found, seen);
    return found;
}

QString NameOf(QAccessibleInterface* object) {
    return object != nullptr && object->isValid() ? object->text(QAccessible::Name) : QString();
}

QString DescriptionOf(QAccessibleInterface* object) {
    return object != nullptr && object->isValid() ? object->text(QAccessible::Description)
                                                  : QString();
}

QString ValueOf(QAccessibleInterface* object) {
    if (object == nullptr || !object->isValid()) {
        return {};
    }
    if (QAccessibleValueInterface* value = object->valueInterface()) {
        return value->currentValue().toString();
    }
    return object->text(QAccessible::Value);
}

QAccessibleInterface* FindNamed(QAccessibleInterface* root, const QString& name,
                                std::optional<QAccessible::Role> role) {
    for (QAccessibleInterface* object : Descendants(root)) {
        if (RoleFits(object, role) && NameOf(object) == name) {
            return object;
        }
    }
    return nullptr;
}

Interfaces FindNamedStarting(QAccessibleInterface* root, const QString& prefix,
                             std::optional<QAccessible::Role> role) {
    Interfaces found;
    for (QAccessibleInterface* object : Descendants(root)) {
        if (RoleFits(object, role) && NameOf(object).startsWith(prefix)) {
            found.push_back(object);
        }
    }
    return found;
}

QAccessibleInterface* LabelledEdit(QAccessibleInterface* root, const QString& label) {
    for (QAccessibleInterface* object : Descendants(root)) {
        if (object->role() != QAccessible::EditableText) {
            continue;
        }
        for (const auto& [related, relation] : object->relations(QAccessible::Label)) {
            if (NameOf(related).remove(QChar(u'&')).contains(label)) {
                return object;
            }
        }
    }
    return nullptr;
}

bool Press(QAccessibleInterface* object) {
    if (object == nullptr || !object->isValid() || object->state().disabled) {
        return false;
    }
    QAccessibleActionInterface* actions = object->actionInterface();
    if (actions == nullptr ||
        !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) {
        return false;
    }
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

bool Toggle(QAccessibleInterface* object) {
    if (object == nullptr || !object->isValid() || object->state().disabled) {
        return false;
    }
    QAccessibleActionInterface* actions = object->actionInterface();
    if (actions == nullptr ||
        !actions->actionNames().contains(QAccessibleActionInterface::toggleAction())) {
        return false;
    }
    actions->doAction(QAccessibleActionInterface::toggleAction());
    return true;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Wakes at least every 10 ms: some conditions are files other processes write.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QStringList ColumnCells(QAccessibleInterface* table, const QString& header) {
    QAccessibleTableInterface* cells = table != nullptr ? table->tableInterface() : nullptr;
    if (cells == nullptr) {
        return {QStringLiteral("no table")};
    }
    QStringList column;
    for (int at = 0; at < cells->columnCount(); ++at) {
        if (cells->columnDescription(at) != header) {
            continue;
        }
        for (int row = 0; row < cells->rowCount(); ++row) {
            column << NameOf(cells->cellAt(row, at));
        }
    }
    return column;
}

QAccessibleInterface* Tile(QAccessibleInterface* window, const QString& port) {
    const QString named = QStringLiteral(", ") + port + QStringLiteral(": ");
    for (QAccessibleInterface* object : Descendants(window)) {
        if (object->role() == QAccessible::Grouping && NameOf(object).contains(named)) {
            return object;
        }
    }
    return nullptr;
}

QString TileName(QAccessibleInterface* window, const QString& port) {
    return NameOf(Tile(window, port));
}

} // namespace stationtest
