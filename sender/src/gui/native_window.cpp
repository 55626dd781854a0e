/*
 * Opens a GLFW window with an OpenGL 3.2 core context, attaches Dear ImGui to it and draws frames
 * until it is closed. run_native sets up GLFW, the window, its context, the input callbacks, the
 * toolkit and the fonts in that order, since each step leans on earlier ones. The frame loop
 * sleeps between frames and wakes on an event or at the deadline the application left in its
 * Frame. The input callbacks talk to the loop through one flag, reached by the window's user
 * pointer.
 */
#include "gui/native_window.hpp"

#include "gui/scaled_look.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>

namespace loudnest {

// The shortest delay wins, so parts of one frame can ask independently: 500 ms and then 200 ms
// leaves 200 ms, and a later 800 ms changes nothing.
void Frame::request_repaint_after(std::chrono::milliseconds delay) {
    repaint_after_ = repaint_after_ ? std::min(*repaint_after_, delay) : delay;
}

namespace {

std::string glfw_error_text(const char* fallback) {
    const char* description = nullptr;
    // GLFW sets the description to null when no error is pending. The text is copied into the
    // returned string because GLFW owns the pointer and a later error may replace it.
    glfwGetError(&description);
    return description ? description : fallback;
}

// Each guard undoes one step of the set-up, in reverse order, whichever way we leave.
struct GlfwSession {
    bool ok = glfwInit() == GLFW_TRUE;
    ~GlfwSession() {
        if (ok) glfwTerminate();
    }
};

struct WindowGuard {
    GLFWwindow* window;
    ~WindowGuard() {
        if (window) glfwDestroyWindow(window);
    }
};

struct ImGuiSession {
    ImGuiSession() { ImGui::CreateContext(); }
    ~ImGuiSession() {
        // Both back ends need the toolkit's context, so it goes last. The flags skip a back end
        // that never started.
        if (opengl) ImGui_ImplOpenGL3_Shutdown();
        if (glfw) ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    bool glfw = false;
    bool opengl = false;
};

// Set by any input or window change. The toolkit settles hover and button release
// one frame after the input that caused them, so such a frame is followed by one more.
struct InputWatch {
    bool seen = false;
};

// Dereferences the user pointer unchecked, so watch_input sets it before installing the first
// callback.
void note_input(GLFWwindow* window) { static_cast<InputWatch*>(glfwGetWindowUserPointer(window))->seen = true; }

// Installed before the toolkit's own callbacks, which call these first.
void watch_input(GLFWwindow* window, InputWatch& watch) {
    glfwSetWindowUserPointer(window, &watch);
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { note_input(w); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { note_input(w); });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { note_input(w); });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { note_input(w); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { note_input(w); });
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) { note_input(w); });
}

void draw_frame(GLFWwindow* window, App& app, Frame& frame) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    app.update(frame);
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

void run_frames(GLFWwindow* window, App& app, InputWatch& watch, ScaledLook& look) {
    using Clock = std::chrono::steady_clock;
    int settle_frames = 2;  // the first frames lay the window out
    constexpr Clock::time_point NO_DEADLINE = Clock::time_point::max();
    Clock::time_point deadline = NO_DEADLINE;
    while (!glfwWindowShouldClose(window)) {
        // A click that ends a wait sets this to 1 below: its own frame is drawn, the next pass
        // polls without blocking and draws once more, and then the loop sleeps again.
        if (settle_frames > 0) {
            --settle_frames;
            glfwPollEvents();
        } else if (deadline != NO_DEADLINE) {
            const std::chrono::duration<double> left = deadline - Clock::now();
            // GLFW wants a timeout of zero or more, and a slow frame can leave the deadline
            // already past.
            glfwWaitEventsTimeout(std::max(left.count(), 0.0));
        } else {
            glfwWaitEvents();
        }
        if (watch.seen) {
            watch.seen = false;
            settle_frames = 1;
        }
        // The close request may have arrived in the wait above; leaving here spares one more
        // frame.
        if (glfwWindowShouldClose(window)) break;

        const Clock::time_point started = Clock::now();
        // May rebuild the font atlas, which the toolkit locks while a frame is being built, so it
        // runs before NewFrame.
        look.follow_screen();
        Frame frame;
        draw_frame(window, app, frame);
        look.frame_drawn();
        if (frame.close_requested()) glfwSetWindowShouldClose(window, GLFW_TRUE);
        // Counted from before the drawing: a 500 ms request after a 16 ms frame waits about 484
        // ms. The Frame is new on each pass, so a request not repeated lapses.
        deadline = frame.repaint_after() ? started + *frame.repaint_after() : NO_DEADLINE;
    }
}

}  // namespace

Result<void> run_native(const std::string& app_name, const ViewportSettings& viewport, const CreateApp& create) {
    GlfwSession glfw;
    if (!glfw.ok) return Error(glfw_error_text("cannot initialise GLFW"));

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // Where the window system counts in pixels, the window opens as many points large.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    WindowGuard guard{
        glfwCreateWindow(viewport.inner_size.width, viewport.inner_size.height, app_name.c_str(), nullptr, nullptr)};
    GLFWwindow* window = guard.window;
    if (!window) return Error(glfw_error_text("cannot create the window"));
    if (viewport.icon) {
        GLFWimage image{viewport.icon->width, viewport.icon->height,
                        const_cast<unsigned char*>(viewport.icon->rgba.data())};
        glfwSetWindowIcon(window, 1, &image);
    }
    // The swap interval and the renderer's OpenGL calls below act on the current context.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    InputWatch watch;
    watch_input(window, watch);

    ImGuiSession imgui;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the window is kept between runs
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ScaledLook look(window, viewport);  // the dark theme, at the screen's scale
    // Each flag holds its back end's result, so an early return shuts down just what was started.
    imgui.glfw = ImGui_ImplGlfw_InitForOpenGL(window, true);
    if (!imgui.glfw) return Error("the toolkit cannot attach to the window");
    imgui.opengl = ImGui_ImplOpenGL3_Init("#version 150");
    if (!imgui.opengl) return Error("the toolkit cannot draw with this OpenGL context");

    // Declared last and so destroyed first, while the fonts, the toolkit and the OpenGL context
    // still exist.
    auto app = create(look.fonts());
    if (!app) return std::move(app).error();

    glfwShowWindow(window);
    run_frames(window, **app, watch, look);
    return {};
}

}  // namespace loudnest
