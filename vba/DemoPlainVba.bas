Attribute VB_Name = "DemoPlainVba"
' DemoPlainVba: the demo's plain VBA, which never calls dblbridge.dll: the
' values that the demo's results must have, and the work that its timing
' does in VBA to compare with the module. No Declare and no AddressOf, so
' that any VBA host (LibreOffice's too) can run it. Private to this
' project: other projects and worksheet formulas do not see it.
Option Explicit
Option Private Module

' 1/1, 1/2, ... into the first elementCount elements of reciprocalValues.
Public Sub VbaFillReciprocals(ByRef reciprocalValues() As Double, ByVal elementCount As Long)
    Dim elementIndex As Long

    For elementIndex = 1 To elementCount
        reciprocalValues(LBound(reciprocalValues) + elementIndex - 1) = 1# / elementIndex
    Next elementIndex
End Sub

' The sum of the first elementCount elements, added in index order.
Public Function VbaSumInOrder(ByRef someValues() As Double, ByVal elementCount As Long) As Double
    Dim elementIndex As Long
    Dim runningSum As Double

    For elementIndex = LBound(someValues) To LBound(someValues) + elementCount - 1
        runningSum = runningSum + someValues(elementIndex)
    Next elementIndex
    VbaSumInOrder = runningSum
End Function

' How many of the first elementCount elements hold exactly 1/k.
Public Function VbaExactReciprocals(ByRef someValues() As Double, ByVal elementCount As Long) As Long
    Dim elementIndex As Long
    Dim expectedValue As Double

    For elementIndex = 1 To elementCount
        expectedValue = 1# / elementIndex
        If someValues(LBound(someValues) + elementIndex - 1) = expectedValue Then
            VbaExactReciprocals = VbaExactReciprocals + 1
        End If
    Next elementIndex
End Function

' A sum as the library reports it: truncated toward zero to a Long.
Public Function Truncated(ByVal someSum As Double) As Long
    Truncated = CLng(Fix(someSum))
End Function

' The sum of 1/1 + 1/2 + ... + 1/elementCount, added in that order, all in
' plain VBA: what the module's receiveVBA sums (before it truncates) over
' an array that deliverVBA filled. Needs no dblbridge.dll.
Public Function DemoReferenceSum(ByVal elementCount As Long) As Double
    Dim reciprocalValues() As Double

    If elementCount <= 0 Then Exit Function
    ReDim reciprocalValues(1 To elementCount)
    VbaFillReciprocals reciprocalValues, elementCount
    DemoReferenceSum = VbaSumInOrder(reciprocalValues, elementCount)
End Function
