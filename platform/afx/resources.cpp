#include "platform/afx/detail/resources.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>
#include <map>
#include <span>

// The compiled-in pictures live in a static library: naming their initialiser keeps it
// linked in. (It must be named outside any namespace.)
static void initialiseCompiledResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(fwload_icons);
        return true;
    }();
    (void)done;
}

namespace afx {

const AFX_DLGTEMPLATE* FindDialogTemplate(UINT id) {
    const std::span dialogs(afxModuleResources.dialogs, afxModuleResources.dialogCount);
    const auto it = std::find_if(dialogs.begin(), dialogs.end(),
                                 [id](const AFX_DLGTEMPLATE& dialog) { return dialog.id == id; });
    return it == dialogs.end() ? nullptr : &*it;
}

const AFX_STRINGRES* FindStringResource(UINT id) {
    const std::span strings(afxModuleResources.strings, afxModuleResources.stringCount);
    const auto it = std::find_if(strings.begin(), strings.end(),
                                 [id](const AFX_STRINGRES& entry) { return entry.id == id; });
    return it == strings.end() ? nullptr : &*it;
}

HICON FindIconHandle(UINT id) {
    const std::span icons(afxModuleResources.icons, afxModuleResources.iconCount);
    const auto it = std::find_if(icons.begin(), icons.end(),
                                 [id](const AFX_ICONRES& entry) { return entry.id == id; });
    return it == icons.end() ? nullptr : reinterpret_cast<HICON>(const_cast<AFX_ICONRES*>(&*it));
}

QIcon IconFromHandle(HICON icon) {
    const std::span icons(afxModuleResources.icons, afxModuleResources.iconCount);
    const auto it = std::find_if(icons.begin(), icons.end(), [icon](const AFX_ICONRES& entry) {
        return reinterpret_cast<HICON>(const_cast<AFX_ICONRES*>(&entry)) == icon;
    });
    if (icon == nullptr || it == icons.end()) {
        return QIcon();
    }
    // Kept until the process ends; used on the user-interface thread only.
    static auto* cache = new std::map<HICON, QIcon>;
    if (const auto cached = cache->find(icon); cached != cache->end()) {
        return cached->second;
    }
    initialiseCompiledResources();
    // Drawn here rather than left to an icon-engine plug-in that may be missing.
    QSvgRenderer renderer(QString::fromUtf8(it->qtResourcePath));
    QIcon result;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        result.addPixmap(pixmap);
    }
    cache->emplace(icon, result);
    return result;
}

} // namespace afx
