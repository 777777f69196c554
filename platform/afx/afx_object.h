// The framework's object roots: run-time class names (DECLARE_DYNAMIC) and command
// targets with message maps (DECLARE_MESSAGE_MAP, BEGIN_MESSAGE_MAP ... END_MESSAGE_MAP).
#pragma once

#include "platform/win32/win32_types.h"

// Marks message handlers in class declarations; it has no effect.
#define afx_msg

// Gives classes two facilities normally built by macros: a linked chain of class descriptors, and
// per-class message tables that turn a message number into a member-function call. Each descriptor
// points to its base's descriptor, and each table reaches its base's table through a function. A
// lookup starts at the virtual GetMessageMap, which yields the table of the object's own class,
// and moves on towards the bases. The entry found holds a thunk that casts the target back to the
// handler's class and unpacks the message parameters.
class CObject;

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    const CRuntimeClass* m_pBaseClass;
};

// The descriptors are constants; the cast only fits the non-const pointer that GetRuntimeClass
// returns, so nothing may be written through it.
#define RUNTIME_CLASS(class_name) (const_cast<CRuntimeClass*>(&class_name::class##class_name))

// Leaves the access at public for whatever follows it. A derived class that omits it reports its
// base's descriptor.
#define DECLARE_DYNAMIC(class_name)                                                                \
public:                                                                                            \
    static const CRuntimeClass class##class_name;                                                  \
    CRuntimeClass* GetRuntimeClass() const override;

// Belongs in exactly one source file per class, since it defines the descriptor. The base must
// have a descriptor too; only its address is taken, so the order in which source files are
// initialised does not matter.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                             \
    const CRuntimeClass class_name::class##class_name = {                                          \
        #class_name, static_cast<int>(sizeof(class_name)), RUNTIME_CLASS(base_class_name)};        \
    CRuntimeClass* class_name::GetRuntimeClass() const {                                           \
        return RUNTIME_CLASS(class_name);                                                          \
    }

class CObject {
public:
    // Written out by hand here because DECLARE_DYNAMIC adds override, which needs a base class
    // that already has the virtual function.
    static const CRuntimeClass classCObject;

    CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
    virtual ~CObject() = default;

    virtual CRuntimeClass* GetRuntimeClass() const;
};

class CCmdTarget;

namespace afx {

// A message-map entry calls its handler through a thunk that knows the handler's
// signature; the handler itself is a template argument, so a wrong signature does not
// compile.
using MessageThunk = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

// Left undefined so that only the form specialised below compiles: a handler declared const or
// noexcept has a different pointer type and is rejected.
template <class F> struct MemberOf;
template <class C, class R, class... A> struct MemberOf<R (C::*)(A...)> { using Class = C; };
// Yields the class that declares the handler, not the one named in the map: &CDialog::OnPaint has
// the type void (CWnd::*)(), so the thunk casts to CWnd.
template <auto F> using ClassOf = typename MemberOf<decltype(F)>::Class;

// The downcast is unchecked. It holds because an entry is reached only through the map of the
// target's own class or of one of its bases.
template <auto F> LRESULT VoidThunk(CCmdTarget* target, WPARAM, LPARAM) {
    (static_cast<ClassOf<F>*>(target)->*F)();
    return 0;
}

// Passes both parameters unchanged and hands the handler's result back to the sender, unlike
// VoidThunk, which answers 0.
template <auto F> LRESULT MessageThunk2(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
    return (static_cast<ClassOf<F>*>(target)->*F)(wParam, lParam);
}

// Narrows wParam to the UINT command id that OnSysCommand takes.
template <auto F> LRESULT SysCommandThunk(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
    (static_cast<ClassOf<F>*>(target)->*F)(static_cast<UINT>(wParam), lParam);
    return 0;
}

// Keeps the timer id at its full UINT_PTR width, so an id that holds a pointer survives.
template <auto F> LRESULT TimerThunk(CCmdTarget* target, WPARAM wParam, LPARAM) {
    (static_cast<ClassOf<F>*>(target)->*F)(static_cast<UINT_PTR>(wParam));
    return 0;
}

template <auto F> LRESULT QueryDragIconThunk(CCmdTarget* target, WPARAM, LPARAM) {
    return reinterpret_cast<LRESULT>((static_cast<ClassOf<F>*>(target)->*F)());
}

} // namespace afx

// One row of a message table; a row whose pfn is null ends the table.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode; // WM_COMMAND only: the notification code
    UINT nID;   // WM_COMMAND only: the control or command id
    afx::MessageThunk pfn;
};

// The base is reached through a function because each map is a local static inside its class's
// GetThisMessageMap and has no name outside it.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Leaves the access at protected, so members declared after it are protected unless a new label
// follows.
#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function body and an array that END_MESSAGE_MAP must close. ThisClass may go unused,
// since only the ON_WM_ entries name it.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                            \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                              \
        using ThisClass [[maybe_unused]] = theClass;                                               \
        using TheBaseClass = baseClass;                                                            \
        static const AFX_MSGMAP_ENTRY messageEntries[] = {

// The null row ends the table and also keeps the array from being empty when a map has no entries.
// The ON_ macros bring their own trailing commas.
#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, 0, nullptr }                                                                           \
    }                                                                                              \
    ;                                                                                              \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &messageEntries[0]};   \
    return &messageMap;                                                                            \
    }

#define ON_COMMAND(id, memberFxn)                                                                  \
    {WM_COMMAND, 0u, static_cast<UINT>(id), &::afx::VoidThunk<memberFxn>},
#define ON_BN_CLICKED(id, memberFxn)                                                               \
    {WM_COMMAND, static_cast<UINT>(BN_CLICKED), static_cast<UINT>(id),                             \
     &::afx::VoidThunk<memberFxn>},
#define ON_MESSAGE(message, memberFxn)                                                             \
    {static_cast<UINT>(message), 0u, 0u, &::afx::MessageThunk2<memberFxn>},
// The ON_WM_ entries fix the handler's name. If the class has no such member of its own, the name
// resolves to the inherited one, such as CWnd::OnSysCommand.
#define ON_WM_SYSCOMMAND()                                                                         \
    {WM_SYSCOMMAND, 0u, 0u, &::afx::SysCommandThunk<&ThisClass::OnSysCommand>},
#define ON_WM_PAINT() {WM_PAINT, 0u, 0u, &::afx::VoidThunk<&ThisClass::OnPaint>},
#define ON_WM_QUERYDRAGICON()                                                                      \
    {WM_QUERYDRAGICON, 0u, 0u, &::afx::QueryDragIconThunk<&ThisClass::OnQueryDragIcon>},
#define ON_WM_TIMER() {WM_TIMER, 0u, 0u, &::afx::TimerThunk<&ThisClass::OnTimer>},
#define ON_WM_DESTROY() {WM_DESTROY, 0u, 0u, &::afx::VoidThunk<&ThisClass::OnDestroy>},

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)

public:
    CCmdTarget() = default;

    // Root of the virtual lookup, declared by hand because CObject has no GetMessageMap for
    // DECLARE_MESSAGE_MAP to override.
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // The handler thunk for a message, searched in this class's map and then in the
    // maps of its bases; nullptr when no map handles it.
    afx::MessageThunk FindMessageHandler(UINT message, WPARAM wParam) const;

protected:
    // Protected rather than private, because the map of a directly derived class takes its address
    // as pfnGetBaseMap.
    static const AFX_MSGMAP* GetThisMessageMap();
};
