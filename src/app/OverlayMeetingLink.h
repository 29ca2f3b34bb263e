#pragma once

#include "meetings/MeetingInfo.h"
#include "meetings/MeetingOverlay.h"
#include "overlay/OverlayHost.h"

#include <QPointer>

// The meeting controller's view of the card page: the live meeting goes to the
// overlay host, and the page's meeting state comes back from it. The host is
// held weakly; once it is gone the controller gets no answer.
class OverlayMeetingLink final : public MeetingOverlay
{
public:
    explicit OverlayMeetingLink(OverlayHost &host) : m_host(&host) {}

    void setMeeting(const std::optional<Meeting> &meeting) override
    {
        if (!m_host)
            return;
        if (meeting)
            m_host->setMeeting(meeting->id, MeetingInfo::pageState(*meeting));
        else
            m_host->setMeeting(std::nullopt, std::nullopt);
    }

    void pageSnapshot(SnapshotAnswer answer) override
    {
        if (!m_host)
            return;
        m_host->pageSnapshot([answer = std::move(answer)](std::optional<QJsonObject> state) { answer(state); });
    }

private:
    QPointer<OverlayHost> m_host;
};
