#include "listening/MicUsersReader.h"

#include "listening/MicUsers.h"

MicUsersReader::MicUsersReader(const AudioProcessSource &source, QObject *parent) : QObject(parent), m_source(source) {}

MicUsersReader::~MicUsersReader() = default;

void MicUsersReader::ask()
{
    if (m_asking)
        return;
    m_asking = true;
    m_queue.async([this] {
        const QStringList names = MicUsers::names(m_source);
        // Every 2 s the answer is most often the last one again (nobody, when
        // no sound server answers): nothing to hand over.
        if (names == m_lastRead) {
            m_asking = false;
            return;
        }
        m_lastRead = names;
        QMetaObject::invokeMethod(
            this,
            [this, names] {
                m_asking = false;
                m_names = names;
                emit answered();
            },
            Qt::QueuedConnection);
    });
}

#include "moc_MicUsersReader.cpp"
