#include "platform/afx/detail/system_menu.h"

#include <QAction>

#include <map>
#include <mutex>

#include "platform/afx/detail/message_dispatch.h"
#include "platform/afx/detail/window_table.h"

namespace afx {

CMenu* SystemMenuOf(HWND hwnd) {
    static std::mutex lock;
    static auto* menus = new std::map<HWND, std::unique_ptr<CMenu>>;
    std::lock_guard guard(lock);
    auto& menu = (*menus)[hwnd];
    if (menu == nullptr) {
        menu = std::make_unique<CMenu>(hwnd);
    }
    return menu.get();
}

std::unique_ptr<QMenu> BuildSystemMenu(HWND hwnd, QWidget* parent) {
    const auto record = FindWindowRecord(hwnd);
    if (record == nullptr || !record->hasSystemMenu) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(parent);
    auto addItem = [&](UINT_PTR id, const QString& text) {
        QAction* action = menu->addAction(text);
        action->setData(QVariant::fromValue<qulonglong>(id));
        QObject::connect(action, &QAction::triggered,
                         [hwnd, id] { DispatchMessageTo(hwnd, WM_SYSCOMMAND, id, 0); });
    };
    addItem(SC_CLOSE, QObject::tr("&Close"));
    for (const SystemMenuItem& item : record->systemMenu) {
        if ((item.flags & MF_SEPARATOR) != 0) {
            menu->addSeparator();
        } else {
            addItem(item.id, QString::fromStdU16String(item.text));
        }
    }
    return menu;
}

} // namespace afx

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
    const HWND owner = m_owner;
    std::u16string text = lpszNewItem != nullptr ? lpszNewItem : u"";
    return afx::CallOnUiThread<BOOL>(
        owner, FALSE, [owner, nFlags, nIDNewItem, text = std::move(text)] {
            const auto record = afx::FindWindowRecord(owner);
            if (record == nullptr || !record->hasSystemMenu) {
                return FALSE;
            }
            record->systemMenu.push_back(afx::SystemMenuItem{nFlags, nIDNewItem, text});
            return TRUE;
        });
}
