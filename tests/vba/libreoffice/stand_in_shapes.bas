Option VBASupport 1
Option ClassModule
Option Explicit
' A sheet's Shapes collection, or a group's GroupItems: its Count, and Item
' by number from 1.

Private mGroup As Long

' groupIndex: the group shape whose items these are; 0 for the sheet's.
Public Sub Setup(ByVal groupIndex As Long)
    mGroup = groupIndex
End Sub

Public Property Get Count() As Long
    Count = StandInShapeCount(mGroup)
End Property

Public Function Item(ByVal itemNumber As Variant) As Object
    Dim oneShape As Object

    Set oneShape = New StandInShape
    oneShape.Setup StandInShapeOf(mGroup, CLng(itemNumber))
    Set Item = oneShape
End Function
