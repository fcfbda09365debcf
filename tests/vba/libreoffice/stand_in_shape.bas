Option VBASupport 1
Option ClassModule
Option Explicit
' One shape of the active sheet: its Name, its macro text (OnAction), its
' Type (msoGroup 6, msoChart 3, else msoAutoShape 1), for a group its items
' and for a chart the chart, whose Shapes are the shapes drawn in it;
' asking a shape of another kind for those raises, as in Excel.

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

' Type, which LibreOffice's Basic keeps as a keyword: the module's text
' asks for it under this name here.
Public Property Get ShapeType() As Long
    Select Case StandInShapeAction(mIndex)
    Case "group"
        ShapeType = 6
    Case "chart"
        ShapeType = 3
    Case Else
        ShapeType = 1
    End Select
End Property

Public Property Get GroupItems() As Object
    Dim groupShapes As Object

    If StandInShapeAction(mIndex) <> "group" Then Err.Raise 1004
    Set groupShapes = New StandInShapes
    groupShapes.Setup mIndex
    Set GroupItems = groupShapes
End Property

Public Property Get Chart() As Object
    Dim shapeChart As Object

    If StandInShapeAction(mIndex) <> "chart" Then Err.Raise 1004
    Set shapeChart = New StandInChart
    shapeChart.Setup mIndex
    Set Chart = shapeChart
End Property
