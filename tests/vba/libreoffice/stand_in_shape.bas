Option VBASupport 1
Option ClassModule
Option Explicit
' One shape of the active sheet: its Name, its macro text (OnAction) and,
' for a group, its items; asking a shape that is no group raises, as in Excel.

Private mIndex As Long

Public Sub Setup(ByVal shapeIndex As Long)
    mIndex = shapeIndex
End Sub

Public Property Get Name() As String
    Name = StandInShapeName(mIndex)
End Property

Public Property Get OnAction() As String
    OnAction = StandInShapeAction(mIndex)
End Property

Public Property Get GroupItems() As Object
    Dim groupShapes As Object

    If StandInShapeCount(mIndex) = 0 Then Err.Raise 1004
    Set groupShapes = New StandInShapes
    groupShapes.Setup mIndex
    Set GroupItems = groupShapes
End Property
