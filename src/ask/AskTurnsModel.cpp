/*
 * Mirrors a session's turns into rows for QML, reading them all anew on each change. A signal from
 * the session, a new session or new meeting content leads to refresh, which fills the nested field
 * models, then the card models, then the turn rows that point at them. The nested models sit in
 * two hashes, by turn ID and by call ID, and are reused from one refresh to the next, so a row
 * keeps the same object pointer. Presses and edits go the other way, straight to the session, and
 * change no row here themselves.
 */
#include "ask/AskTurnsModel.h"

#include "ask/AskSession.h"
#include "ask/DockRules.h"

namespace {

// The switch has no default, so a compiler can warn when an enumerator is added without a name.
// The none case leaves the switch and shares the last return.
QString outcomeName(DockRules::Outcome outcome)
{
    switch (outcome) {
    case DockRules::Outcome::answer:
        return QStringLiteral("answer");
    case DockRules::Outcome::error:
        return QStringLiteral("error");
    case DockRules::Outcome::working:
        return QStringLiteral("working");
    case DockRules::Outcome::none:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

// These names match the keys that refresh puts in each row map, so a role added here needs its
// value there too.
AskTurnsModel::AskTurnsModel(QObject *parent)
    : AskRows({"turnID", "question", "outcome", "answer", "error", "working", "cited", "confirms"}, "turnID", parent)
{
}

// Lets go of the old session first, so that two sessions never drive the rows at once. The swap
// refreshes the rows without emitting turnsChanged, which is kept for changes the session itself
// reports.
void AskTurnsModel::setSession(AskSession *session)
{
    if (session == m_session)
        return;
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    if (session)
        connect(session, &AskSession::turnsChanged, this, &AskTurnsModel::sessionTurnsChanged);
    refresh();
}

void AskTurnsModel::sessionTurnsChanged()
{
    refresh();
    emit turnsChanged();
}

// The same cites can land on other lines once the content changes, so the rows are built again
// though no turn changed.
void AskTurnsModel::setContent(const MeetingContent &content)
{
    m_content = content;
    refresh();
}

// Works from the inside out: a card's fields are set before the card's row, and the cards before
// the turn's row, so a view that meets a new row finds its nested model filled. Without a session
// the list is empty and the nested models all go.
void AskTurnsModel::refresh()
{
    QList<QVariantMap> rows;
    QSet<QString> turnIDs;
    // Gathered over all turns, because m_fields is keyed by call ID alone. Call IDs must differ
    // between turns, or two cards would share one field model.
    QSet<QString> callIDs;
    const QList<AskTurn> turns = m_session ? m_session->turns() : QList<AskTurn>();
    for (const AskTurn &turn : turns) {
        const QString turnID = turn.id.toString(QUuid::WithoutBraces);
        turnIDs.insert(turnID);
        QList<QVariantMap> confirms;
        for (const WriteConfirm &confirm : turn.confirms) {
            callIDs.insert(confirm.id);
            QList<QVariantMap> fields;
            for (const ArgField &field : confirm.fields)
                fields.append({{QStringLiteral("key"), field.key},
                               {QStringLiteral("label"), field.label()},
                               {QStringLiteral("value"), field.value},
                               {QStringLiteral("display"), field.display()},
                               {QStringLiteral("multiline"), field.multiline()},
                               {QStringLiteral("readOnly"), field.readOnly}});
            fieldsOf(confirm.id)->setRows(fields);
            const DockRules::Buttons buttons = DockRules::buttons(confirm);
            confirms.append({{QStringLiteral("callID"), confirm.id},
                             {QStringLiteral("summary"), confirm.summary},
                             {QStringLiteral("editing"), confirm.editing},
                             {QStringLiteral("state"), WriteConfirm::stateName(confirm.state)},
                             {QStringLiteral("failedText"), confirm.failedText},
                             {QStringLiteral("reconnect"), confirm.reconnect.value_or(QString())},
                             {QStringLiteral("showsDoIt"), buttons.doIt},
                             {QStringLiteral("showsEdit"), buttons.edit},
                             {QStringLiteral("showsCancel"), buttons.cancel},
                             {QStringLiteral("showsReconnect"), buttons.reconnect},
                             {QStringLiteral("fields"), QVariant::fromValue<QObject *>(fieldsOf(confirm.id))}});
        }
        confirmsOf(turnID)->setRows(confirms);
        QVariantList cited;
        // Cites are looked up only once there is an answer; until then the row carries an empty
        // list.
        if (turn.answer) {
            for (const TranscriptLine &line : DockRules::citedLines(turn.cites, m_content))
                cited.append(
                    QVariantMap{{QStringLiteral("line"), line.id}, {QStringLiteral("label"), DockRules::saidAt(line)}});
        }
        rows.append({{QStringLiteral("turnID"), turnID},
                     {QStringLiteral("question"), turn.question},
                     {QStringLiteral("outcome"), outcomeName(DockRules::outcome(turn))},
                     {QStringLiteral("answer"), turn.answer.value_or(QString())},
                     {QStringLiteral("error"), turn.error.value_or(QString())},
                     {QStringLiteral("working"), DockRules::workingText(turn)},
                     {QStringLiteral("cited"), cited},
                     {QStringLiteral("confirms"), QVariant::fromValue<QObject *>(confirmsOf(turnID))}});
    }
    setRows(rows);
    // The models of rows that are gone go with them, after the views let go.
    for (auto it = m_confirms.begin(); it != m_confirms.end();) {
        if (turnIDs.contains(it.key())) {
            ++it;
            continue;
        }
        // deleteLater waits for the event loop, so the object outlives this call. The erase gives
        // the next iterator, which is why this branch has no increment. If the turns go from A and
        // B to B alone, A's card model leaves here.
        it.value()->deleteLater();
        it = m_confirms.erase(it);
    }
    for (auto it = m_fields.begin(); it != m_fields.end();) {
        if (callIDs.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = m_fields.erase(it);
    }
}

AskRows *AskTurnsModel::confirmsOf(const QString &turnID)
{
    // A reference to the hash's own slot: a missing key is inserted as null, and the assignment
    // below then stores the new model in the hash.
    AskRows *&rows = m_confirms[turnID];
    if (!rows)
        rows = new AskRows({"callID", "summary", "editing", "state", "failedText", "reconnect", "showsDoIt",
                            "showsEdit", "showsCancel", "showsReconnect", "fields"},
                           "callID", this);
    return rows;
}

// Refresh asks twice for each card, once to fill the model and once to put its pointer in the row;
// the second call finds what the first made.
AskRows *AskTurnsModel::fieldsOf(const QString &callID)
{
    AskRows *&rows = m_fields[callID];
    if (!rows)
        rows = new AskRows({"key", "label", "value", "display", "multiline", "readOnly"}, "key", this);
    return rows;
}

void AskTurnsModel::confirm(const QString &callID)
{
    if (m_session)
        m_session->confirm(callID);
}

void AskTurnsModel::decline(const QString &callID)
{
    if (m_session)
        m_session->decline(callID);
}

void AskTurnsModel::edit(const QString &callID)
{
    if (m_session)
        m_session->edit(callID);
}

// The typed text is not written to the field model here. The row follows when refresh next reads
// the session's turns.
void AskTurnsModel::setFieldValue(const QString &callID, const QString &key, const QString &text)
{
    if (m_session)
        m_session->setFieldValue(callID, key, text);
}

#include "moc_AskTurnsModel.cpp"
