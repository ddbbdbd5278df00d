// SPDX-License-Identifier: MIT
#include "StationTile.h"

#include "Language.h"
#include "text/Time.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

// Draws one socket of the fixture as a tile that works as a small state machine. Start resets it
// for a unit, SetStage, SetPercent and AddLine feed it during the run, End fixes the result and
// Gone turns it back to waiting. The calls that change the picture finish in Show, which derives
// colours, texts and the accessible description from the fields. The labels exist only after
// Build; until then Show keeps the rest current and leaves them alone. The log is kept as lines
// and gets its own window on request.
QLabel *SmallLabel(QWidget *parent) {

    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

StationTile::StationTile(const QString &title, QWidget *parent) : QFrame(parent), m_title(title) {
    setFrameShape(QFrame::Box);
    setLineWidth(2);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kWidth, kHeight);
    // Small print, so that 32 tiles fit the screen with their word large.
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    setFont(small);
    // There are no labels yet, so this sets only the colours, the accessible texts and the tool
    // tip.
    Show();
}

void StationTile::Build() {
    // m_wordLabel doubles as the mark that the labels exist, here and in Show, so a second call
    // changes nothing.
    if (m_wordLabel != nullptr)
        return;
    m_titleLabel = new QLabel(m_title, this);
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    m_titleLabel->setFont(bold);
    m_elapsedLabel = new QLabel(this);
    m_serialLabel = new QLabel(this);
    m_wordLabel = new QLabel(this);
    QFont word = bold;
    // Relative to the tile's reduced font: with a 10 pt default the tile has 8 pt, and 8 x 1.25
    // brings the word back to 10 pt.
    word.setPointSizeF(word.pointSizeF() * 1.25);
    m_wordLabel->setFont(word);
    m_wordLabel->setWordWrap(true);
    m_bar = new QProgressBar(this);
    m_bar->setFormat("%p %");
    m_versionsLabel = new QLabel(this);
    m_textLabel = SmallLabel(this);
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for five characters from the start keeps the title from shifting as the time grows. It
    // is a minimum, so a longer time still fits.
    m_elapsedLabel->setMinimumWidth(m_elapsedLabel->fontMetrics().horizontalAdvance("00:00"));
    m_elapsedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The port gives way to the time, which is short.
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *top = new QHBoxLayout;
    top->addWidget(m_titleLabel, 1);
    top->addWidget(m_elapsedLabel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    layout->addLayout(top);
    layout->addWidget(m_serialLabel);
    layout->addWidget(m_wordLabel);
    layout->addWidget(m_bar);
    layout->addWidget(m_versionsLabel);
    layout->addWidget(m_textLabel, 1);
    // Show would otherwise find the state unchanged and skip the text label's font, which no
    // earlier call could set.
    m_bShown = false; // restyled with its labels
    Show();
}

// There is no default case, so a compiler can point out a State added without a word. The empty
// return serves a value outside the enum.
QString StationTile::WordOf(State state) {
    switch (state) {
    case State::Waiting:
        return tr("waiting for a unit");
    case State::Handshake:
        return tr("entering upgrade mode");
    case State::Download:
        return tr("downloading");
    case State::Finishing:
        return tr("finishing");
    case State::Done:
        return tr("done");
    case State::Failed:
        return tr("failed");
    case State::Skipped:
        return tr("skipped");
    case State::Stopped:
        return tr("stopped");
    }
    return {};
}

std::pair<QColor, QColor> StationTile::ColoursOf(State state) {
    // Okabe and Ito's colours, which stay apart for every common kind of
    // colour blindness: blue for done, vermillion for failed, yellow while
    // running; the darkest is done, so grey alone still tells it.
    switch (state) {
    case State::Waiting:
        return {QColor(0xEE, 0xEE, 0xEE), QColor(0x22, 0x22, 0x22)};
    case State::Handshake:
    case State::Download:
    case State::Finishing:
        return {QColor(0xF0, 0xE4, 0x42), Qt::black};
    case State::Done:
        return {QColor(0x00, 0x72, 0xB2), Qt::white};
    case State::Skipped:
        return {QColor(0x56, 0xB4, 0xE9), Qt::black};
    case State::Failed:
    case State::Stopped:
        // Failed and Stopped share the colours after the switch, as would a value outside the
        // enum.
        break;
    }
    return {QColor(0xD5, 0x5E, 0x00), Qt::black};
}

QString StationTile::Unit() const {
    return m_device.serial.isEmpty() ? m_title : tr("%1 (serial %2)").arg(m_title, m_device.serial);
}

bool StationTile::Running() const {
    return m_state == State::Handshake || Writing();
}

void StationTile::Start(const station::DeviceView &device, const QString &installs) {
    m_device = device;
    m_state = State::Handshake;
    m_before.clear();
    // The version to be installed stands as the target during the run. m_before stays empty until
    // End, when the result brings it.
    m_after = installs;
    m_text.clear();
    m_last.clear();
    m_percent = 0;
    // Marks left from the last unit would make End and Gone misjudge this one.
    m_bLeft = m_bLeftDownloading = false;
    m_clock.start();
    m_elapsedMs = 0;
    // A log window left open stays open and goes on with the new run's lines.
    m_log.clear();
    if (m_logView)
        m_logView->clear();
    Show();
}

// Knows running stages only; results come through End. StationWindow forgets a run's number when
// it ends, so a late stage does not set an ended tile running again.
void StationTile::SetStage(station::Stage stage) {
    switch (stage) {
    case station::Stage::Handshake:
        m_state = State::Handshake;
        break;
    case station::Stage::Download:
        m_state = State::Download;
        break;
    case station::Stage::Finishing:
        m_state = State::Finishing;
        break;
    }
    Show();
}

void StationTile::SetPercent(int percent) {
    m_percent = percent;
    Show();
}

void StationTile::AddLine(const QString &line) {
    m_log << line;
    if (m_logView)
        m_logView->appendPlainText(line);
}

void StationTile::End(const station::RunResult &result) {
    // From here on Running() is false and Show no longer reads the clock, so this is the duration
    // that stays on the tile.
    m_elapsedMs = m_clock.elapsed();
    m_before = result.VersionBefore();
    m_text = Translated(result.outcome.message);
    switch (result.Ending()) {
    case RunOutcome::Result::Completed:
        m_state = State::Done;
        // The version from the result takes the place of the target shown during the run.
        m_after = result.Version();
        m_text.clear(); // the versions say it
        break;
    case RunOutcome::Result::Skipped:
        m_state = State::Skipped;
        m_after.clear();
        m_text = tr("already current");
        break;
    case RunOutcome::Result::Stopped:
        m_state = State::Stopped;
        m_after.clear();
        break;
    // Any ending not named above counts as failed. If Gone saw the unit leave during the download,
    // the advice to update it again replaces the run's message.
    default:
        m_state = State::Failed;
        m_after.clear();
        // The message carries its code.
        if (m_bLeftDownloading)
            m_text = tr("unplugged during the download: update it again");
        break;
    }
    Show();
}

void StationTile::Gone() {
    // During a run the loss is only noted and the state left to End, which may still report
    // success. The marks have to be taken now, while m_state still tells the stage.
    if (Running()) {
        m_bLeft = true;
        m_bLeftDownloading = m_state == State::Download;
        return;
    }
    // A run that failed with its unit gone stays on show until the next unit:
    // the operator has pulled it out already.
    if (m_state == State::Waiting || (m_bLeft && m_state != State::Done))
        return;
    // The word must be read before the state turns to Waiting. A unit with serial A17 that ended
    // done at version 1.20 leaves "last: done 1.20 (A17)".
    QString result = Word();
    if (m_state == State::Done)
        result += " " + m_after;
    else if (m_state == State::Skipped)
        result += " " + m_before;
    if (!m_device.serial.isEmpty())
        result += " (" + m_device.serial + ")";
    m_last = tr("last: %1").arg(result);
    m_state = State::Waiting;
    Show();
}

// Tiles without a run have nothing that changes by the second, so they are not touched.
void StationTile::Tick() {
    if (Running())
        Show();
}

void StationTile::OpenLog() {
    // m_logView is a QPointer: closing the dialog deletes it together with the view, the pointer
    // turns null, and the next call builds a new one.
    if (m_logView) {
        m_logView->window()->raise();
        m_logView->window()->activateWindow();
        return;
    }
    auto *dialog = new QDialog(this, Qt::Window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Log of %1").arg(Unit()));
    auto *view = new QPlainTextEdit(dialog);
    view->setObjectName("runLog");
    view->setReadOnly(true);
    // Takes the lines so far; AddLine appends later ones through m_logView, so both hold the same
    // log.
    view->setPlainText(m_log.join('\n'));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(view);
    layout->addWidget(buttons);
    dialog->resize(640, 360);
    m_logView = view;
    dialog->show();
}

void StationTile::paintEvent(QPaintEvent *) {
    // A frame's box is stroked a line at a time, a third of a tile's paint;
    // four fills give the same pixels.
    QPainter painter(this);
    const QBrush line = palette().windowText();
    const int w = lineWidth();
    const QRect r = rect();
    painter.fillRect(QRect(r.left(), r.top(), r.width(), w), line);
    // bottom() is the last row inside the rectangle, hence the + 1: at height 150 and line width 2
    // it is 149, and the bar covers rows 148 and 149.
    painter.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), line);
    // The sides leave out the corners the other two bars have filled: 150 - 2 x 2 makes them 146
    // high.
    painter.fillRect(QRect(r.left(), r.top() + w, w, r.height() - 2 * w), line);
    painter.fillRect(QRect(r.right() - w + 1, r.top() + w, w, r.height() - 2 * w), line);
}

// Any mouse button opens the log. A click on a label arrives here as well, since a plain QLabel
// leaves mouse events to its parent.
void StationTile::mouseReleaseEvent(QMouseEvent *event) {
    QFrame::mouseReleaseEvent(event);
    OpenLog();
}

void StationTile::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        OpenLog();
        return;
    // Keys without a meaning here go on to the base class, so that the widgets around the tile can
    // still use them.
    default:
        QFrame::keyPressEvent(event);
    }
}

void StationTile::Show() {
    if (Running())
        m_elapsedMs = m_clock.elapsed();
    const bool waiting = m_state == State::Waiting;
    // A palette or a font set again restyles the tile: only on a change of
    // state, not on each percent and second.
    const bool restyle = !m_bShown || m_shownState != m_state;
    // m_shownState starts out as Waiting, just like m_state, so only m_bShown tells the first call
    // that the colours are still to be set.
    m_bShown = true;
    m_shownState = m_state;
    if (restyle) {
        const auto colours = ColoursOf(m_state);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colours.first);
        palette.setColor(QPalette::WindowText, colours.second);
        setPalette(palette);
    }
    const QString serial =
        waiting || m_device.serial.isEmpty() ? QString() : tr("serial %1").arg(m_device.serial);
    const QString elapsed = waiting ? QString() : MinutesSeconds(m_elapsedMs / 1000);
    // Before → after while there is an after: the pair's while running, the
    // device's once done.
    QString versions;
    // With target 1.20 a running tile shows "? → 1.20", and a finished one "1.10 → 1.20". A
    // skipped, stopped or failed run has no m_after and shows the version before alone.
    if (!waiting && !m_after.isEmpty())
        versions = tr("%1 → %2").arg(m_before.isEmpty() ? "?" : m_before, m_after);
    else if (!waiting)
        versions = m_before;
    const QString text = waiting ? m_last : m_text;
    setAccessibleName(tr("%1: %2").arg(m_title, Word()));
    QStringList description;
    // Empty parts drop out, and line breaks inside a part become spaces, so each part takes one
    // line of the tool tip.
    for (const QString &part :
         {serial, m_state == State::Download ? tr("%1 %").arg(m_percent) : QString(), versions,
          elapsed.isEmpty() ? QString() : tr("%1 elapsed").arg(elapsed), text})
        if (!part.isEmpty())
            description << QString(part).replace('\n', ' ');
    setAccessibleDescription(description.join("; "));
    setToolTip(description.join("\n"));
    // All above also serves a tile not yet built; Build calls Show again to fill the labels.
    if (m_wordLabel == nullptr)
        return;
    m_serialLabel->setText(serial);
    m_elapsedLabel->setText(elapsed);
    m_wordLabel->setText(Word());
    m_bar->setVisible(m_state == State::Download);
    if (m_bar->value() != m_percent) {
        // A progress bar repaints at once on each new percent, 32 of them a
        // loop turn; an update waits for the window's one paint instead.
        m_bar->setUpdatesEnabled(false);
        m_bar->setValue(m_percent);
        m_bar->setUpdatesEnabled(true);
    }
    m_versionsLabel->setText(versions);
    if (restyle) {
        // The last result is kept small.
        QFont font = m_textLabel->font();
        // Reckoned from the tile's font, not the label's own, so repeated changes do not add up: 8
        // pt gives 6.8 while waiting and 8 again afterwards.
        font.setPointSizeF(this->font().pointSizeF() * (waiting ? 0.85 : 1.0));
        m_textLabel->setFont(font);
    }
    m_textLabel->setText(text);
}
