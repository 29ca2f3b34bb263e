import QtQuick
import QtTest
import Kestro.Pages.Layout

Item {
    id: root
    width: 1000
    height: 600

    Component {
        id: columnComponent
        ReadingColumn {
            column: PageLayout.column(1000, PageLayout.readingWidth, 35, 26)
            Rectangle { objectName: "content"; implicitWidth: 10; height: 50 }
        }
    }

    Component {
        id: textComponent
        ReadingColumn {
            column: PageLayout.column(800, PageLayout.readingWidth, 35, 26)
            Text { text: "Notes"; wrapMode: Text.Wrap }
        }
    }

    TestCase {
        name: "ReadingColumn"
        when: windowShown

        // A binding or polish loop is a defect even when the values come out right.
        function init() {
            failOnWarning(/./)
        }

        function test_metrics() {
            compare(PageLayout.readingWidth, 792)
            compare(PageLayout.listGlyphWidth + PageLayout.listGlyphGap, 29)
            compare(PageLayout.readingTop, 31)
            compare(PageLayout.readingBottom, 26)
            compare(PageLayout.columns(864, 280, 12), 3)
            const frame = PageLayout.column(800, 792, 35, 26)
            compare(frame.x, 35)
            compare(frame.width, 739)
        }

        function test_placesContentInTheColumn() {
            const column = createTemporaryObject(columnComponent, root)
            const content = findChild(column, "content")
            const at = content.mapToItem(column, 0, 0)
            compare(at.x, 104)
            compare(at.y, 31)
            compare(content.width, 792)
            compare(column.width, root.width)
            compare(column.height, 31 + 50 + 26)
        }

        function test_topAndBottom() {
            const column = createTemporaryObject(columnComponent, root, { topPadding: 10, bottomPadding: 0 })
            const content = findChild(column, "content")
            compare(content.mapToItem(column, 0, 0).y, 10)
            compare(column.height, 60)
        }

        function test_followsItsColumn() {
            const column = createTemporaryObject(columnComponent, root)
            const content = findChild(column, "content")
            column.column = PageLayout.column(800, PageLayout.readingWidth, 35, 26)
            compare(content.mapToItem(column, 0, 0).x, 35)
            compare(content.width, 739)
        }

        function test_contentHeightFollowsItsWidth() {
            const column = createTemporaryObject(textComponent, root)
            const text = column.content
            compare(text.width, 739)
            compare(column.height, 31 + text.height + 26)
            verify(text.height > 0)
        }
    }
}
