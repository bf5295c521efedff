/*
 * Reaches atl.dll through function pointers looked up at run time, so a missing library or export
 * becomes a false result. Registration comes before the dialog is created; navigation then goes
 * from the host window to its control and on to the browser interface.
 */
#include "app/win32/CExplorer2.h"

#include <exdisp.h>
#include <ole2.h>

namespace zarn::win32 {
namespace {

using AtlAxWinInitFunction = BOOL(WINAPI*)();
using AtlAxGetControlFunction = HRESULT(WINAPI*)(HWND, IUnknown**);

HMODULE AtlLibrary() {
    // Loaded on the first call and never freed; a failed load is remembered too, so later calls
    // get null without another try.
    static const HMODULE library = LoadLibraryW(L"atl.dll");
    return library;
}

template <typename Function>
Function AtlFunction(const char* name) {
    const HMODULE library = AtlLibrary();
    if (library == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

bool CExplorer2::RegisterHost() {
    const auto init = AtlFunction<AtlAxWinInitFunction>("AtlAxWinInit");
    return init != nullptr && init() != FALSE;
}

bool CExplorer2::Navigate(HWND host, const std::u16string& address) {
    const auto getControl = AtlFunction<AtlAxGetControlFunction>("AtlAxGetControl");
    if (getControl == nullptr || host == nullptr) return false;
    IUnknown* control = nullptr;
    if (FAILED(getControl(host, &control)) || control == nullptr) return false;
    IWebBrowser2* browser = nullptr;
    const HRESULT found = control->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser));
    // A successful query holds its own reference, so this one is released either way.
    control->Release();
    if (FAILED(found) || browser == nullptr) return false;

    BSTR url = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(address.data()), static_cast<UINT>(address.size()));
    VARIANT none;
    VariantInit(&none);  // no flags, target frame, post data or headers
    const HRESULT navigated = url != nullptr ? browser->Navigate(url, &none, &none, &none, &none) : E_OUTOFMEMORY;
    SysFreeString(url);
    browser->Release();
    // Success means the request was accepted, not that the page has loaded.
    return SUCCEEDED(navigated);
}

}  // namespace zarn::win32
