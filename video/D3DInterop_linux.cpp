#include "video/D3DInterop.h"

#include <QCoreApplication>
#include <QOpenGLContext>

namespace {

const char kZeroCopyVar[] = "VISTORA_ZEROCOPY";
const char kNoZeroCopyVar[] = "VISTORA_NO_ZEROCOPY";

QString tr(const char *text)
{
    return QCoreApplication::translate("", text);
}

} // namespace

bool D3DInterop::init(QOpenGLContext *context, QString *errorOut)
{
    QString reason;
    if (!qEnvironmentVariableIsSet(kZeroCopyVar) || qEnvironmentVariableIsSet(kNoZeroCopyVar)) {
        reason = tr("выключено (включить — VISTORA_ZEROCOPY=1)");
    } else if (!context || context->isOpenGLES()) {
        reason = tr("не Desktop GL (ANGLE)");
    } else {
        reason = tr("нет WGL_NV_DX_interop"); // see contextHasInterop
    }
    if (errorOut)
        *errorOut = reason;
    fail(reason);
    return false;
}

bool D3DInterop::contextHasInterop(QOpenGLContext *)
{
    return false; // WGL exists only on Windows
}

void D3DInterop::fail(const QString &text)
{
    if (!failed_)
        error_ = text;
    failed_ = true;
}

void D3DInterop::shutdown()
{
    ready_ = false;
}
