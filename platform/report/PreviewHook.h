#pragma once
// The preview hook: one process-wide factory, registered by the program at
// start, that makes the preview window for a page store. The report layer
// has no window of its own; TQuickRep::Preview without a factory raises.
// Main thread only.
class QWidget;

namespace report {

class TQRPrinter;

class TQRPreviewWindow {
public:
    virtual ~TQRPreviewWindow() = default;
    // Shows the window modal to the application and returns after it has
    // closed. The window frees itself when it closes: the caller must not
    // touch it after Show returns.
    virtual void Show() = 0;
};

class TQRPreviewInterface {
public:
    virtual ~TQRPreviewInterface() = default;
    // Makes the window for the store (not owned by the window; the report
    // frees it after the window closed).
    virtual TQRPreviewWindow* CreatePreview(QWidget* owner, TQRPrinter& store) = 0;
};

// Not owned; null unregisters.
void SetPreviewInterface(TQRPreviewInterface* factory);
TQRPreviewInterface* PreviewInterface();

// Creates the window through the factory and shows it (returns when closed).
void ShowPreview(TQRPreviewInterface& factory, TQRPrinter& store);

}  // namespace report
