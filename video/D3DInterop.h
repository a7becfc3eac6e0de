#pragma once

#include <QString>

class QOpenGLContext;

// The zero-copy binder of one grid GL context: lets OpenGL sample the
// decoders' Direct3D 11 textures in place. Off unless VISTORA_ZEROCOPY is set
// (and VISTORA_NO_ZEROCOPY is not), desktop OpenGL with WGL_NV_DX_interop
// only. This platform has neither Direct3D 11 nor WGL, so init always fails
// with the reason and the grid copies every frame through memory.
//
// GUI thread only, with the grid's GL context current. Owned by the grid.
class D3DInterop {
public:
    // True when the interop is ready; otherwise false with the reason in
    // *errorOut (when given) and in error().
    bool init(QOpenGLContext *context, QString *errorOut);

    // The context offers WGL_NV_DX_interop. Asked of the platform, not of the
    // context's resolver: GLX hands out stubs for any name.
    static bool contextHasInterop(QOpenGLContext *context);

    bool ready() const { return ready_; }
    bool failed() const { return failed_; }
    // The first failure's text; empty while nothing failed.
    QString error() const { return error_; }

    // Marks the interop failed for the rest of its life, keeping only the
    // first text.
    void fail(const QString &text);
    // Lets go of everything bound; not ready afterwards (failed stays).
    void shutdown();

private:
    bool ready_ = false;
    bool failed_ = false;
    QString error_;
};
