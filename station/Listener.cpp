// SPDX-License-Identifier: MIT
#include "Listener.h"

namespace station {

// Passes each event on to the listeners held, one after another in the order they were added,
// within the caller's own call. Runs and tallies go by reference, so all listeners read the same
// ones, and a slow listener holds up those after it. With none added, a call does nothing.
void Listeners::Notice(const QString &text) {
    for (Listener *l : m_all)
        l->Notice(text);
}
void Listeners::Warning(const QString &text, const QStringList &devices) {
    for (Listener *l : m_all)
        l->Warning(text, devices);
}
void Listeners::Error(const QString &message, int status, const QStringList &details) {
    for (Listener *l : m_all)
        l->Error(message, status, details);
}
// The base class gives this an empty body, as it does Several, Gone, Running and Summary: without
// an override here the event would be dropped with no compile error.
void Listeners::Begin(const Settings &settings, const Pair &pair) {
    for (Listener *l : m_all)
        l->Begin(settings, pair);
}
void Listeners::Several(bool several) {
    for (Listener *l : m_all)
        l->Several(several);
}
void Listeners::Started(const Run &run) {
    for (Listener *l : m_all)
        l->Started(run);
}
void Listeners::Staged(const Run &run) {
    for (Listener *l : m_all)
        l->Staged(run);
}
void Listeners::Log(const Run &run, const Message &line) {
    for (Listener *l : m_all)
        l->Log(run, line);
}
void Listeners::Progress(const Run &run) {
    for (Listener *l : m_all)
        l->Progress(run);
}
void Listeners::Ended(const Run &run, const Tally &tally) {
    for (Listener *l : m_all)
        l->Ended(run, tally);
}
void Listeners::Gone(const QString &path) {
    for (Listener *l : m_all)
        l->Gone(path);
}
void Listeners::Running(const Tally &tally, bool last) {
    for (Listener *l : m_all)
        l->Running(tally, last);
}
void Listeners::Summary(const Tally &tally, int status) {
    for (Listener *l : m_all)
        l->Summary(tally, status);
}

} // namespace station
