// SPDX-License-Identifier: MIT
// The updater on a simulated device that answers like USB full speed.
// With a display it opens the window for you to press Connect and Update.
// Without one it runs headless: it presses the buttons itself, answers the
// boxes, prints the log pane as it grows, saves a screenshot at completion
// and exits 0 only if the device's flash then equals the image.
// --verbose adds the HID channel's diagnostic lines and Qt's own messages on
// standard error; without it the output is the updater's own lines.
#include "app/UpdaterDlg.h"
#include "config/Utf8.h"
#include "hid/HIDDevice.h"
#include "pair/Pair.h"
#include "sim/SimHidBackend.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::string Resources() {
    return ToUtf8(QCoreApplication::applicationDirPath()) + "/../Resources";
}

// A device with the configured ids whose flash covers every section.
std::shared_ptr<sim::SimDevice> PlugDevice(sim::SimHidBackend &backend, const UpdaterConfig &c) {
    uint32_t low = UINT32_MAX, high = 0;
    for (const BinSection &s : c.m_vecSections) {
        low = std::min(low, uint32_t(s.mcuStartAddr));
        high = std::max(high, uint32_t(s.mcuStartAddr) + uint32_t((s.size + 15) / 16 * 16));
    }
    if (low > high)
        low = high = 0;
    sim::DeviceModel model(low, high - low, {0x01, 0x02, 0x0A});
    // Written, it reports the version the image carries.
    std::vector<std::pair<uint32_t, int>> version;
    for (const BinSection &s : c.m_vecSections)
        if (s.verLen > 0)
            version.emplace_back(uint32_t(s.mcuStartAddr) + uint32_t(s.verAddr - s.binStartAddr),
                                 s.verLen);
    model.SetVersionInFlash(version);
    auto device = backend.Plug(c.m_iVid, c.m_iPid, std::move(model));
    device->SetLatency(std::chrono::milliseconds(2));
    return device;
}

bool FlashHoldsImage(const sim::SimDevice &device, const UpdaterConfig &c,
                     const CBinBuffer &image) {
    const std::vector<unsigned char> flash = device.flash();
    for (const BinSection &s : c.m_vecSections) {
        for (int i = 0; i < s.size; ++i) {
            const uint32_t at = uint32_t(s.mcuStartAddr) + uint32_t(i) - device.flashBase();
            if (at >= flash.size() || flash[at] != image.Get(s.binStartAddr + i))
                return false;
        }
    }
    return true;
}

class Autopilot : public QObject {
public:
    Autopilot(std::function<bool()> flashHoldsImage, QString screenshot)
        : m_flashHoldsImage(std::move(flashHoldsImage)), m_screenshot(std::move(screenshot)) {
        connect(&m_poll, &QTimer::timeout, this, &Autopilot::Step);
        m_poll.start(20);
    }

    // Starts pressing buttons; boxes are answered from construction on, so a
    // damaged bundle's box is answered too.
    void Fly(UpdaterDlg &dlg) {
        m_pDlg = &dlg;
        m_pane = dlg.findChild<QTextEdit *>();
        connect(m_pane, &QTextEdit::textChanged, this, &Autopilot::PrintNewLines);
        PrintNewLines();
    }

private:
    QPushButton *Button(const char *text) {
        for (QPushButton *b : m_pDlg->findChildren<QPushButton *>())
            if (b->text() == QLatin1String(text))
                return b;
        return nullptr;
    }

    void PrintNewLines() {
        if (!m_pane)
            return;
        const QStringList lines = m_pane->toPlainText().split('\n');
        for (; m_iPrinted < lines.size() - 1; ++m_iPrinted)
            printf("log: %s\n", lines[m_iPrinted].toUtf8().constData());
        fflush(stdout);
    }

    void Step() {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            PrintNewLines();
            printf("box: [%s] %s\n", box->windowTitle().toUtf8().constData(),
                   box->text().toUtf8().constData());
            const bool done = box->icon() == QMessageBox::Information;
            if (done && m_pDlg) {
                m_bSaved = m_pDlg->grab().save(m_screenshot);
                printf("screenshot: %s%s\n", m_screenshot.toUtf8().constData(),
                       m_bSaved ? "" : " could not be written");
            }
            box->button(QMessageBox::Ok)->click();
            if (done || m_bPressedUpdate)
                Finish(done);
            return;
        }
        if (!m_pDlg)
            return;
        if (!m_bPressedConnect) {
            m_bPressedConnect = true;
            printf("press: Connect\n");
            Button("Connect")->click();
        } else if (!m_bPressedUpdate) {
            if (!Button("Update")->isEnabled())
                return Finish(false);
            m_bPressedUpdate = true;
            printf("press: Update\n");
            Button("Update")->click();
        }
    }

    void Finish(bool completed) {
        m_poll.stop();
        // The worker's last reports follow its completion box.
        QTimer::singleShot(200, this, [this, completed] {
            PrintNewLines();
            const bool same = completed && m_flashHoldsImage();
            printf("flash: %s the image\n", same ? "equals" : "does not equal");
            QApplication::exit(same && m_bSaved ? 0 : 1);
        });
    }

    std::function<bool()> m_flashHoldsImage;
    QString m_screenshot;
    UpdaterDlg *m_pDlg = nullptr;
    QTextEdit *m_pane = nullptr;
    QTimer m_poll;
    int m_iPrinted = 0;
    bool m_bPressedConnect = false;
    bool m_bPressedUpdate = false;
    bool m_bSaved = false;
};

// Qt's platform chatter ("This plugin does not support propagateSizeHints()")
// is no line of the updater's; what would end the program still shows.
void QuietQt(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char *argv[]) {
    const bool headless =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bool verbose = false;
    for (int i = 1; i < argc; ++i)
        verbose = verbose || strcmp(argv[i], "--verbose") == 0;
    CHIDDevice::SetDiagnosticStream(verbose ? stderr : nullptr);
    if (!verbose)
        qInstallMessageHandler(QuietQt);
    QApplication app(argc, argv);

    // The device answers with the ids the bundle names; the updater itself
    // loads the bundle again, as it always does.
    UpdatePair pair;
    PairRefusal refusal;
    LoadPair(Resources(), pair, refusal);
    const UpdaterConfig &config = pair.config;
    const CBinBuffer &image = pair.image;

    sim::SimHidBackend backend;
    sim::ScopedHidBackend scope(backend);
    const std::shared_ptr<sim::SimDevice> device = PlugDevice(backend, config);

    if (!headless) {
        UpdaterDlg dlg(nullptr);
        dlg.show();
        return app.exec();
    }

    QString screenshot = QCoreApplication::applicationDirPath() + "/../../../updater.png";
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "--screenshot") == 0)
            screenshot = QString::fromLocal8Bit(argv[i + 1]);
    Autopilot pilot([&] { return FlashHoldsImage(*device, config, image); }, screenshot);
    UpdaterDlg dlg(nullptr);
    dlg.show();
    pilot.Fly(dlg);
    // A damaged bundle closes the window at once; the loop then ends with 0.
    const int status = app.exec();
    return dlg.windowTitle() == "Updater Updater" ? 1 : status;
}
