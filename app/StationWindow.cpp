// SPDX-License-Identifier: MIT
#include "StationWindow.h"

#include "Language.h"
#include "station/Settings.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shows a station's runs as a grid of tiles in port order, driven by the station's calls. Started
// finds or makes the socket's tile and enters it in m_runs under the run's number; Staged, Log and
// Progress look it up there, and Ended takes it out, so m_runs holds the runs in progress. The
// tiles themselves stay in m_tiles for the next unit, and Gone finds them by device path. A close
// request does not close the window but asks the station to stop.
constexpr int kColumns = 8; // 8 x 4 tiles on 1280 x 800
// At this rate 32 tiles arriving together take eight turns of the loop.
constexpr int kShownPerTurn = 4;

// Ports in the hub's order: numbers compared as numbers, 1-2 before 1-10.
bool PortBefore(const QString &a, const QString &b) {
    // Cuts both names into runs of digits and of other characters and compares them pair by pair.
    // "1-2" and "1-10" agree on "1" and "-", then 2 comes before 10, where plain text would put
    // "10" first.
    static const QRegularExpression part("\\d+|\\D+");
    auto ia = part.globalMatch(a), ib = part.globalMatch(b);
    while (ia.hasNext() && ib.hasNext()) {
        const QString pa = ia.next().captured(), pb = ib.next().captured();
        if (pa == pb)
            continue;
        // Runs that are equal as numbers but not as text, such as "01" and "1", fall through to
        // the text comparison, so different names never count as equal.
        if (pa[0].isDigit() && pb[0].isDigit() && pa.toULongLong() != pb.toULongLong())
            return pa.toULongLong() < pb.toULongLong();
        return pa < pb;
    }
    // All pairs were equal, so the shorter name comes first: "1-2" before "1-2.1". Equal names
    // give false, as the strict order for lower_bound demands.
    return ib.hasNext();
}

} // namespace

StationWindow::StationWindow(QWidget *parent) : QWidget(parent) {
    setWindowTitle(tr("Updater station"));
    m_update = new QLabel(this);
    QFont big = m_update->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    m_update->setFont(big);
    m_folder = new QLabel(this);
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long folder is cut short rather than widen the window past its
    // tiles, which then grew again, all repainted, as a count gained a digit.
    m_folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_countsLabel = new QLabel(this);
    m_countsLabel->setFont(big);
    auto *grid = new QWidget;
    m_grid = new QGridLayout(grid);
    m_grid->setSpacing(6);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(grid);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *header = new QHBoxLayout;
    auto *what = new QVBoxLayout;
    what->addWidget(m_update);
    what->addWidget(m_folder);
    header->addLayout(what, 1);
    header->addWidget(m_countsLabel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(9, 9, 9, 9);
    layout->addLayout(header);
    layout->addWidget(scroll, 1);
    m_update->setText(tr("Loading the update…"));
    ShowCounts();
    // Eight tiles of 148 with 6 between them and 24 to spare make 1256 wide; four rows of 150 with
    // 6 and 90 for the rest make 714 high.
    resize(kColumns * (StationTile::kWidth + 6) + 24, 4 * (StationTile::kHeight + 6) + 90);
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        for (const auto &run : m_runs)
            run.second->Tick();
    });
    m_tick.start();
    // With an interval of 0 it fires once the events already waiting are handled, which is what
    // counts as the next turn. It then frees the allowance and goes on with the queue.
    m_nextTurn.setSingleShot(true);
    m_nextTurn.setInterval(0);
    connect(&m_nextTurn, &QTimer::timeout, this, [this] {
        m_shownThisTurn = 0;
        ShowTiles();
    });
}

void StationWindow::Error(const QString &message, int, const QStringList &details) {
    // Errors are gathered only until the station begins, for the box RunStationWindow shows when
    // it refuses to start.
    if (m_bBegun)
        return;
    m_error += (m_error.isEmpty() ? "" : "\n") + message;
    for (const QString &line : details)
        m_error += "\n" + line;
}

void StationWindow::Begin(const station::Settings &settings, const station::Pair &pair) {
    m_bBegun = true;
    // Kept for all later runs: Started hands it to each tile as the version to be installed.
    m_installs = pair.installs.known ? QString::fromStdString(pair.installs.text) : "?";
    m_update->setText(
        tr("%1: installs version %2")
            .arg(QString::fromStdString(pair.files.config.m_strDeviceName), m_installs));
    m_folder->setText(
        tr("Update from %1").arg(settings.bundle.isEmpty() ? settings.resources : settings.bundle));
}

StationTile *StationWindow::TileFor(const station::DeviceView &device) {
    // With the port as key, another unit in the same socket gets the same tile. Only a device
    // without a port goes by its path.
    const QString key = device.port.isEmpty() ? device.path : device.port;
    const auto place = std::lower_bound(m_tiles.begin(), m_tiles.end(), key,
                                        [](const std::pair<QString, StationTile *> &tile,
                                           const QString &k) { return PortBefore(tile.first, k); });
    // lower_bound gives the first tile that does not come before the key. It is either the one
    // sought or the place to insert a new one, provided m_tiles stays sorted by PortBefore.
    if (place != m_tiles.end() && place->first == key)
        return place->second;
    auto *tile = new StationTile(device.port.isEmpty() ? tr("Node %1").arg(device.path)
                                                       : tr("Port %1").arg(device.port),
                                 m_grid->parentWidget());
    // In the ports' order, 1-2 before 1-10, so a tile stays by its socket:
    // the tiles after it move on by a place.
    const int at = int(place - m_tiles.begin());
    // Inserting makes the iterator invalid, which is why the index was taken first.
    m_tiles.emplace(place, key, tile);
    // Tiles before the new one keep their cells. One inserted at index 7 moves the former seventh
    // to 8, the first column of the second row.
    for (int i = at; i < int(m_tiles.size()); ++i) {
        StationTile *t = m_tiles[i].second;
        m_grid->removeWidget(t);
        m_grid->addWidget(t, i / kColumns, i % kColumns);
    }
    // The tab order follows the places.
    for (size_t i = 1; i < m_tiles.size(); ++i)
        setTabOrder(m_tiles[i - 1].second, m_tiles[i].second);
    // It keeps its place while it waits to be shown.
    QSizePolicy policy = tile->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    tile->setSizePolicy(policy);
    m_unshown.push_back(tile);
    ShowTiles();
    return tile;
}

void StationWindow::ShowTiles() {
    // A few new tiles a loop turn: a first paint of 32 at once, as units
    // plugged in together bring, would hold the loop up for it.
    while (!m_unshown.empty() && m_shownThisTurn < kShownPerTurn) {
        // Built before it is shown, so the first paint already has the labels.
        m_unshown.front()->Build();
        m_unshown.front()->show();
        m_unshown.erase(m_unshown.begin());
        ++m_shownThisTurn;
    }
    // Also started when the queue is empty, because the count has to go back to 0 for the next
    // turn. A turn that shows nothing does not start it again, so it comes to rest.
    if (m_shownThisTurn > 0 && !m_nextTurn.isActive())
        m_nextTurn.start();
}

QList<StationTile *> StationWindow::Tiles() const {
    QList<StationTile *> tiles;
    for (const auto &tile : m_tiles)
        tiles << tile.second;
    return tiles;
}

StationTile *StationWindow::Tile(const QString &title) const {
    for (const auto &tile : m_tiles)
        if (tile.second->Title() == title)
            return tile.second;
    return nullptr;
}

QString StationWindow::UpdateText() const {
    return m_update->text() + "\n" + m_folder->text();
}

QString StationWindow::CountsText() const {
    return m_countsLabel->text();
}

void StationWindow::Started(const station::Run &run) {
    StationTile *tile = TileFor(run.device);
    tile->Start(run.device, m_installs);
    // Start sets the handshake stage, so the run's actual stage has to follow it.
    tile->SetStage(run.stage);
    // Entered before ShowCounts, which takes the number of running units from the size of m_runs.
    m_runs[run.number] = tile;
    ShowCounts();
}

void StationWindow::Staged(const station::Run &run) {
    // A number that is not in m_runs, as after the run's end, is passed over; Log and Progress do
    // the same.
    const auto found = m_runs.find(run.number);
    if (found != m_runs.end())
        found->second->SetStage(run.stage);
}

void StationWindow::Log(const station::Run &run, const Message &line) {
    const auto found = m_runs.find(run.number);
    if (found != m_runs.end())
        found->second->AddLine(Translated(line));
}

void StationWindow::Progress(const station::Run &run) {
    const auto found = m_runs.find(run.number);
    if (found != m_runs.end())
        found->second->SetPercent(run.figures.Percent());
}

void StationWindow::Ended(const station::Run &run, const station::Tally &tally) {
    const auto found = m_runs.find(run.number);
    if (found != m_runs.end()) {
        found->second->End(run.result);
        // Taken out before ShowCounts, so the unit is not counted as running and as ended at once.
        m_runs.erase(found);
    }
    // The totals are the station's own; the window does not add them up itself.
    m_counts = tally.counts;
    ShowCounts();
}

void StationWindow::Gone(const QString &path) {
    // Compares with the path of the last unit each tile held. Whether the loss matters is left to
    // the tile, which ignores it while waiting.
    for (const auto &tile : m_tiles)
        if (tile.second->Path() == path)
            tile.second->Gone();
}

void StationWindow::ShowCounts() {
    m_countsLabel->setText(tr("done %1 · failed %2 · skipped %3 · running %4")
                               .arg(m_counts.completed)
                               .arg(m_counts.failed)
                               .arg(m_counts.skipped)
                               .arg(int(m_runs.size())));
    m_countsLabel->setAccessibleName(m_countsLabel->text());
}

void StationWindow::closeEvent(QCloseEvent *event) {
    // The window goes when the station has ended, which destroys it.
    event->ignore();
    // Once stopping has begun, further close requests neither ask again nor stop again.
    if (m_bStopping)
        return;
    QStringList writing;
    // Units in handshake do not count as being written, so a station with only those stops without
    // a question.
    for (const auto &run : m_runs)
        if (run.second->Writing())
            writing << run.second->Unit();
    if (!writing.isEmpty() &&
        QMessageBox::question(this, tr("Units are being written"),
                              tr("Stopping now leaves these units needing a new update:\n%1\n\n"
                                 "Stop them and close?")
                                  .arg(writing.join('\n')),
                              QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes)
        return;
    // Set only after the question, so answering No leaves the window ready for another close.
    m_bStopping = true;
    m_update->setText(tr("Stopping: the running exchanges end, then the window closes"));
    // Set only while the station runs: RunStationWindow puts it in before Run and clears it
    // afterwards.
    if (m_stop)
        m_stop();
}
