Option VBASupport 1
Option Explicit
' Calls one procedure of the module and gives back, as text, what the
' caller sees: "ok|<result>" or "error|<number>|<source>|<description>".

Private Function Failure() As String
    Failure = "error|" & Err.Number & "|" & Err.Source & "|" & Err.Description
End Function

Public Function CallLoad(ByVal libraryFolder As String) As String
    On Error GoTo Failed
    CallLoad = "ok|" & DblBridgeLoad(libraryFolder)
    Exit Function
Failed:
    CallLoad = Failure()
End Function

Public Function CallUnload() As String
    On Error GoTo Failed
    DblBridgeUnload
    CallUnload = "ok|"
    Exit Function
Failed:
    CallUnload = Failure()
End Function

Public Function CallTriggerWrite(ByVal procAddress As Double) As String
    On Error GoTo Failed
    CallTriggerWrite = "ok|" & DblBridgeTriggerWrite(procAddress, 10)
    Exit Function
Failed:
    CallTriggerWrite = Failure()
End Function

Public Function CallTriggerRead(ByVal procAddress As Double) As String
    On Error GoTo Failed
    CallTriggerRead = "ok|" & DblBridgeTriggerRead(procAddress, 10)
    Exit Function
Failed:
    CallTriggerRead = Failure()
End Function

Public Function CallReceive() As String
    Dim someValues(1 To 4) As Double

    On Error GoTo Failed
    CallReceive = "ok|" & DblBridgeReceive(someValues, 4)
    Exit Function
Failed:
    CallReceive = Failure()
End Function

Public Function CallReadBuffer(ByVal bufferAddress As Double) As String
    Dim someValues(1 To 4) As Double

    On Error GoTo Failed
    DblBridgeReadBuffer bufferAddress, 4, someValues
    CallReadBuffer = "ok|"
    Exit Function
Failed:
    CallReadBuffer = Failure()
End Function

' An array of the shape that shapeText gives ("3:6" is values(3 To 6),
' "2:4,1:3" values(2 To 4, 1 To 3), and so on up to three dimensions), each
' element holding its own indexes as digits (values(2, 3) is 203), handed
' to the procedure that procName names with elementCount.
Public Function CallArray(ByVal procName As String, ByVal shapeText As String, _
        ByVal elementCount As Long, ByVal bufferAddress As Double) As String
    Dim someValues() As Double
    Dim bounds() As String
    Dim i As Long
    Dim j As Long
    Dim k As Long

    bounds = Split(shapeText, ",")
    Select Case UBound(bounds)
    Case 0
        ReDim someValues(Lower(bounds(0)) To Upper(bounds(0)))
        For i = Lower(bounds(0)) To Upper(bounds(0))
            someValues(i) = i
        Next i
    Case 1
        ReDim someValues(Lower(bounds(0)) To Upper(bounds(0)), Lower(bounds(1)) To Upper(bounds(1)))
        For i = Lower(bounds(0)) To Upper(bounds(0))
            For j = Lower(bounds(1)) To Upper(bounds(1))
                someValues(i, j) = i * 100 + j
            Next j
        Next i
    Case Else
        ReDim someValues(Lower(bounds(0)) To Upper(bounds(0)), Lower(bounds(1)) To Upper(bounds(1)), _
            Lower(bounds(2)) To Upper(bounds(2)))
        someValues(Lower(bounds(0)), Lower(bounds(1)), Lower(bounds(2))) = 111
    End Select
    On Error GoTo Failed
    Select Case procName
    Case "receive"
        CallArray = "ok|" & DblBridgeReceive(someValues, elementCount)
    Case "deliver"
        CallArray = "ok|" & DblBridgeDeliver(someValues, elementCount)
    Case "read-buffer"
        DblBridgeReadBuffer bufferAddress, elementCount, someValues
        CallArray = "ok|"
    Case "write-buffer"
        DblBridgeWriteBuffer bufferAddress, elementCount, someValues
        CallArray = "ok|"
    End Select
    Exit Function
Failed:
    CallArray = Failure()
End Function

Private Function Lower(ByVal boundText As String) As Long
    Lower = CLng(Split(boundText, ":")(0))
End Function

Private Function Upper(ByVal boundText As String) As Long
    Upper = CLng(Split(boundText, ":")(1))
End Function
