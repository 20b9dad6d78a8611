/*
 * Keeps the registered preview factory in one static pointer and shows a store through it. When
 * the factory returns no window, ShowPreview does nothing.
 */
#include "platform/report/PreviewHook.h"

#include "platform/report/QRPrinter.h"

namespace report {

namespace {
TQRPreviewInterface* previewFactory = nullptr;
}

void SetPreviewInterface(TQRPreviewInterface* factory) { previewFactory = factory; }
TQRPreviewInterface* PreviewInterface() { return previewFactory; }

void ShowPreview(TQRPreviewInterface& factory, TQRPrinter& store) {
    TQRPreviewWindow* window = factory.CreatePreview(nullptr, store);
    if (window) window->Show();
}

}  // namespace report
