Attribute VB_Name = "DblBridgeDemo"
' DblBridgeDemo: the demo workbook's macros. Run them with Alt+F8.
'
' They load dblbridge.dll from this workbook's own folder, which holds
' x86\dblbridge.dll and x64\dblbridge.dll (the distribution zip's top
' folder), and write their results onto sheets of their own:
'   DemoSelfTest   the module's self-test, each check beside its expected value
'   DemoTransfers  the four transfers, each result beside the value that
'                  plain VBA (the module DemoPlainVba) gives
'   DemoTiming     the same work in plain VBA and through the module for
'                  10 to 1,000,000 elements, timed with
'                  QueryPerformanceCounter, as a table and a chart
Option Explicit

#If VBA7 Then
Private Declare PtrSafe Function QueryPerformanceCounter Lib "kernel32" (ByRef counterValue As Currency) As Long
Private Declare PtrSafe Function QueryPerformanceFrequency Lib "kernel32" (ByRef counterFrequency As Currency) As Long
#Else
Private Declare Function QueryPerformanceCounter Lib "kernel32" (ByRef counterValue As Currency) As Long
Private Declare Function QueryPerformanceFrequency Lib "kernel32" (ByRef counterFrequency As Currency) As Long
#End If

' The operations' limit: deliverVBA writes at most this many elements.
Private Const DELIVER_LIMIT As Long = 1000
' Each timing repeats a call until it has handled this many elements.
Private Const TIMED_ELEMENTS As Long = 2000000

Private mLoadedPath As String

' Loads dblbridge.dll from this workbook's folder, once per session.
Private Sub DemoLoad()
    If Len(mLoadedPath) = 0 Then mLoadedPath = DblBridgeLoad(ThisWorkbook.Path)
End Sub

' The sheet named sheetName, emptied, or a new one of that name.
Private Function DemoSheet(ByVal sheetName As String) As Worksheet
    Dim foundSheet As Worksheet

    For Each foundSheet In ThisWorkbook.Worksheets
        If foundSheet.Name = sheetName Then
            foundSheet.Cells.Clear
            Do While foundSheet.ChartObjects.Count > 0
                foundSheet.ChartObjects(1).Delete
            Loop
            Set DemoSheet = foundSheet
            Exit Function
        End If
    Next foundSheet
    Set DemoSheet = ThisWorkbook.Worksheets.Add(After:=ThisWorkbook.Worksheets(ThisWorkbook.Worksheets.Count))
    DemoSheet.Name = sheetName
End Function

' One row: what was done, its result, the value it must have, ok or WRONG.
Private Function WriteCheck(ByVal resultSheet As Worksheet, ByVal rowIndex As Long, _
                            ByVal checkLabel As String, ByVal gotValue As Double, _
                            ByVal expectedValue As Double) As Boolean
    WriteCheck = (gotValue = expectedValue)
    resultSheet.Cells(rowIndex, 1).Value = checkLabel
    resultSheet.Cells(rowIndex, 2).Value = gotValue
    resultSheet.Cells(rowIndex, 3).Value = expectedValue
    If WriteCheck Then
        resultSheet.Cells(rowIndex, 4).Value = "ok"
    Else
        resultSheet.Cells(rowIndex, 4).Value = "WRONG"
    End If
End Function

Private Sub WriteHeader(ByVal resultSheet As Worksheet, ByVal titleText As String)
    resultSheet.Cells(1, 1).Value = titleText
    resultSheet.Cells(1, 1).Font.Bold = True
    resultSheet.Cells(2, 1).Value = "dblbridge.dll: " & mLoadedPath
    resultSheet.Cells(3, 1).Value = "what"
    resultSheet.Cells(3, 2).Value = "result"
    resultSheet.Cells(3, 3).Value = "expected"
    resultSheet.Cells(3, 4).Value = "verdict"
    resultSheet.Range("A3:D3").Font.Bold = True
End Sub

Private Sub WriteVerdict(ByVal resultSheet As Worksheet, ByVal rowIndex As Long, ByVal allPassed As Boolean)
    If allPassed Then
        resultSheet.Cells(rowIndex, 1).Value = "all results are the expected ones"
    Else
        resultSheet.Cells(rowIndex, 1).Value = "SOME RESULTS ARE WRONG: report them with the checker's output"
    End If
    resultSheet.Cells(rowIndex, 1).Font.Bold = True
    resultSheet.Columns("A:D").AutoFit
End Sub

' The machine that the timing ran on, in words: Office, its bitness,
' Windows, the processor, and when.
Private Function MachineText() As String
    Dim bitnessText As String

#If Win64 Then
    bitnessText = "64-bit"
#Else
    bitnessText = "32-bit"
#End If
    MachineText = Application.Name & " " & Application.Version & " (" & bitnessText & ") on " & _
        Application.OperatingSystem & ", " & Environ$("PROCESSOR_IDENTIFIER") & ", " & _
        Environ$("NUMBER_OF_PROCESSORS") & " logical processors, " & Format$(Now, "yyyy-mm-dd hh:mm")
End Function

Private Sub ReportFailure(ByVal macroName As String)
    mLoadedPath = vbNullString
    MsgBox macroName & " stopped: " & Err.Description, vbExclamation, "dblbridge demo"
End Sub

' --- The procedures that the library calls back

' For trigger_writeVBA: how many elements of the library's buffer are 1/k.
#If VBA7 Then
Private Function DemoCountReciprocals(ByVal bufferAddress As LongPtr, ByVal elementCount As Long) As Long
#Else
Private Function DemoCountReciprocals(ByVal bufferAddress As Long, ByVal elementCount As Long) As Long
#End If
    Dim bufferCopy() As Double

    On Error GoTo Failed
    If elementCount <= 0 Then Exit Function
    ReDim bufferCopy(1 To elementCount)
    DblBridgeReadBuffer bufferAddress, elementCount, bufferCopy
    DemoCountReciprocals = VbaExactReciprocals(bufferCopy, elementCount)
    Exit Function
Failed:
    DemoCountReciprocals = -1
End Function

' For trigger_readVBA: fills the library's buffer with 1/1, 1/2, ...
#If VBA7 Then
Private Function DemoWriteReciprocals(ByVal bufferAddress As LongPtr, ByVal elementCount As Long) As Long
#Else
Private Function DemoWriteReciprocals(ByVal bufferAddress As Long, ByVal elementCount As Long) As Long
#End If
    Dim reciprocalValues() As Double

    On Error GoTo Failed
    If elementCount <= 0 Then Exit Function
    ReDim reciprocalValues(1 To elementCount)
    VbaFillReciprocals reciprocalValues, elementCount
    DblBridgeWriteBuffer bufferAddress, elementCount, reciprocalValues
    DemoWriteReciprocals = elementCount
    Exit Function
Failed:
    DemoWriteReciprocals = -1
End Function

' --- The macros

' The self-test: loads the module, runs DblBridgeSelfTest (its lines go
' to the Immediate window, Ctrl+G) and writes the same checks into cells.
Public Sub DemoSelfTest()
    Dim resultSheet As Worksheet
    Dim reciprocalValues() As Double
    Dim allPassed As Boolean

    On Error GoTo Failed
    DemoLoad
    DblBridgeSelfTest
    Set resultSheet = DemoSheet("Self-test")
    WriteHeader resultSheet, "dblbridge self-test (its lines are in the Immediate window too, Ctrl+G)"
    ReDim reciprocalValues(1 To DELIVER_LIMIT)
    allPassed = WriteCheck(resultSheet, 4, "deliverVBA: 1000 reciprocals into a VBA array", _
        DblBridgeDeliver(reciprocalValues, DELIVER_LIMIT), DELIVER_LIMIT)
    allPassed = WriteCheck(resultSheet, 5, "receiveVBA: those 1000 back, truncated sum", _
        DblBridgeReceive(reciprocalValues, DELIVER_LIMIT), 7) And allPassed
    allPassed = WriteCheck(resultSheet, 6, "trigger_writeVBA: elements that are exactly 1/k", _
        DblBridgeTriggerWrite(AddressOf DemoCountReciprocals, DELIVER_LIMIT), DELIVER_LIMIT) And allPassed
    allPassed = WriteCheck(resultSheet, 7, "trigger_readVBA: 1000 reciprocals written, truncated sum", _
        DblBridgeTriggerRead(AddressOf DemoWriteReciprocals, DELIVER_LIMIT), 7) And allPassed
    WriteVerdict resultSheet, 9, allPassed
    resultSheet.Activate
    Exit Sub
Failed:
    ReportFailure "DemoSelfTest"
End Sub

' The four transfers for several counts, each result beside the value that
' plain VBA gives for the same work.
Public Sub DemoTransfers()
    Dim resultSheet As Worksheet
    Dim someValues() As Double
    Dim elementCounts As Variant
    Dim countIndex As Long
    Dim elementCount As Long
    Dim rowIndex As Long
    Dim written As Long
    Dim allPassed As Boolean

    On Error GoTo Failed
    DemoLoad
    Set resultSheet = DemoSheet("Transfers")
    WriteHeader resultSheet, "dblbridge: the four transfers, each beside its value computed in plain VBA"
    allPassed = True
    rowIndex = 4
    elementCounts = Array(1, 10, 1000, 5000)
    For countIndex = LBound(elementCounts) To UBound(elementCounts)
        elementCount = elementCounts(countIndex)
        ReDim someValues(1 To elementCount)

        ' deliverVBA writes 1/k into min(count, 1000) elements.
        written = DblBridgeDeliver(someValues, elementCount)
        allPassed = WriteCheck(resultSheet, rowIndex, "deliverVBA into " & elementCount & _
            " elements: how many it wrote", written, IIf(elementCount < DELIVER_LIMIT, elementCount, DELIVER_LIMIT)) _
            And allPassed
        allPassed = WriteCheck(resultSheet, rowIndex + 1, "  of those, elements that are exactly 1/k", _
            VbaExactReciprocals(someValues, written), written) And allPassed

        ' receiveVBA over reciprocals that VBA wrote.
        VbaFillReciprocals someValues, elementCount
        allPassed = WriteCheck(resultSheet, rowIndex + 2, "receiveVBA over " & elementCount & _
            " reciprocals: truncated sum", DblBridgeReceive(someValues, elementCount), _
            Truncated(VbaSumInOrder(someValues, elementCount))) And allPassed

        ' trigger_writeVBA: the library's buffer holds 1/k.
        allPassed = WriteCheck(resultSheet, rowIndex + 3, "trigger_writeVBA with " & elementCount & _
            " elements: exactly 1/k", DblBridgeTriggerWrite(AddressOf DemoCountReciprocals, elementCount), _
            elementCount) And allPassed

        ' trigger_readVBA: VBA fills the buffer, the library sums it.
        allPassed = WriteCheck(resultSheet, rowIndex + 4, "trigger_readVBA with " & elementCount & _
            " reciprocals written: truncated sum", _
            DblBridgeTriggerRead(AddressOf DemoWriteReciprocals, elementCount), _
            Truncated(DemoReferenceSum(elementCount))) And allPassed
        rowIndex = rowIndex + 6
    Next countIndex
    WriteVerdict resultSheet, rowIndex, allPassed
    resultSheet.Activate
    Exit Sub
Failed:
    ReportFailure "DemoTransfers"
End Sub

' Seconds per call of one operation: it runs repeatCount times between two
' reads of the counter.
Private Function Elapsed(ByVal startCount As Currency, ByVal endCount As Currency, _
                         ByVal counterFrequency As Currency, ByVal repeatCount As Long) As Double
    Elapsed = CDbl(endCount - startCount) / CDbl(counterFrequency) / repeatCount
End Function

' The same work in plain VBA and through the module for 10 to 1,000,000
' elements: microseconds per call and how many times faster the module is.
Public Sub DemoTiming()
    Dim resultSheet As Worksheet
    Dim someValues() As Double
    Dim counterFrequency As Currency
    Dim startCount As Currency
    Dim endCount As Currency
    Dim elementCount As Long
    Dim repeatCount As Long
    Dim repeatIndex As Long
    Dim rowIndex As Long
    Dim operationIndex As Long
    Dim vbaSeconds As Double
    Dim moduleSeconds As Double
    Dim sink As Double
    Dim operationNames As Variant
    Dim timingChart As ChartObject
    Dim chartSeries As Series

    On Error GoTo Failed
    DemoLoad
    If QueryPerformanceFrequency(counterFrequency) = 0 Then
        Err.Raise vbObjectError + 600, "DemoTiming", "QueryPerformanceFrequency failed"
    End If
    Set resultSheet = DemoSheet("Timing")
    resultSheet.Cells(1, 1).Value = "dblbridge: microseconds per call, plain VBA against the module, on this machine"
    resultSheet.Cells(1, 1).Font.Bold = True
    resultSheet.Cells(2, 1).Value = "measured on " & MachineText() & " with " & mLoadedPath
    resultSheet.Cells(3, 1).Value = "each figure: microseconds per call, over calls that handle " & _
        TIMED_ELEMENTS & " elements in all; deliverVBA writes at most 1000 elements, so its rows " & _
        "above 1000 time 1000, in VBA as well"
    operationNames = Array("receiveVBA", "deliverVBA", "trigger_writeVBA", "trigger_readVBA")
    resultSheet.Cells(4, 1).Value = "elements"
    For operationIndex = 0 To 3
        resultSheet.Cells(4, 2 + operationIndex * 3).Value = operationNames(operationIndex) & " VBA"
        resultSheet.Cells(4, 3 + operationIndex * 3).Value = operationNames(operationIndex) & " module"
        resultSheet.Cells(4, 4 + operationIndex * 3).Value = operationNames(operationIndex) & " times faster"
    Next operationIndex
    resultSheet.Rows(4).Font.Bold = True

    rowIndex = 5
    elementCount = 10
    Do While elementCount <= 1000000
        repeatCount = TIMED_ELEMENTS \ elementCount
        ReDim someValues(1 To elementCount)
        VbaFillReciprocals someValues, elementCount
        resultSheet.Cells(rowIndex, 1).Value = elementCount
        Application.StatusBar = "dblbridge timing: " & elementCount & " elements"
        DoEvents

        For operationIndex = 0 To 3
            QueryPerformanceCounter startCount
            For repeatIndex = 1 To repeatCount
                Select Case operationIndex
                Case 0
                    sink = Truncated(VbaSumInOrder(someValues, elementCount))
                Case 1
                    VbaFillReciprocals someValues, IIf(elementCount < DELIVER_LIMIT, elementCount, DELIVER_LIMIT)
                Case 2
                    VbaFillReciprocals someValues, elementCount
                    sink = VbaExactReciprocals(someValues, elementCount)
                Case 3
                    VbaFillReciprocals someValues, elementCount
                    sink = Truncated(VbaSumInOrder(someValues, elementCount))
                End Select
            Next repeatIndex
            QueryPerformanceCounter endCount
            vbaSeconds = Elapsed(startCount, endCount, counterFrequency, repeatCount)

            QueryPerformanceCounter startCount
            For repeatIndex = 1 To repeatCount
                Select Case operationIndex
                Case 0
                    sink = DblBridgeReceive(someValues, elementCount)
                Case 1
                    sink = DblBridgeDeliver(someValues, elementCount)
                Case 2
                    sink = DblBridgeTriggerWrite(AddressOf DemoCountReciprocals, elementCount)
                Case 3
                    sink = DblBridgeTriggerRead(AddressOf DemoWriteReciprocals, elementCount)
                End Select
            Next repeatIndex
            QueryPerformanceCounter endCount
            moduleSeconds = Elapsed(startCount, endCount, counterFrequency, repeatCount)

            resultSheet.Cells(rowIndex, 2 + operationIndex * 3).Value = vbaSeconds * 1000000#
            resultSheet.Cells(rowIndex, 3 + operationIndex * 3).Value = moduleSeconds * 1000000#
            If moduleSeconds > 0 Then
                resultSheet.Cells(rowIndex, 4 + operationIndex * 3).Value = vbaSeconds / moduleSeconds
            End If
        Next operationIndex
        rowIndex = rowIndex + 1
        elementCount = elementCount * 10
    Loop
    Application.StatusBar = False
    resultSheet.Range(resultSheet.Cells(5, 2), resultSheet.Cells(rowIndex - 1, 13)).NumberFormat = "0.00"
    resultSheet.Columns("A").ColumnWidth = 12
    resultSheet.Columns("B:M").AutoFit

    ' How many times faster the module is, against the number of elements.
    Set timingChart = resultSheet.ChartObjects.Add(Left:=resultSheet.Cells(rowIndex + 1, 1).Left, _
        Top:=resultSheet.Cells(rowIndex + 1, 1).Top, Width:=560, Height:=320)
    timingChart.Chart.ChartType = xlXYScatterLines
    Do While timingChart.Chart.SeriesCollection.Count > 0
        timingChart.Chart.SeriesCollection(1).Delete
    Loop
    For operationIndex = 0 To 3
        Set chartSeries = timingChart.Chart.SeriesCollection.NewSeries
        chartSeries.Name = operationNames(operationIndex)
        chartSeries.XValues = resultSheet.Range(resultSheet.Cells(5, 1), resultSheet.Cells(rowIndex - 1, 1))
        chartSeries.Values = resultSheet.Range(resultSheet.Cells(5, 4 + operationIndex * 3), _
            resultSheet.Cells(rowIndex - 1, 4 + operationIndex * 3))
    Next operationIndex
    timingChart.Chart.HasTitle = True
    timingChart.Chart.ChartTitle.Text = "How many times faster than plain VBA"
    timingChart.Chart.Axes(xlCategory).ScaleType = xlScaleLogarithmic
    timingChart.Chart.Axes(xlCategory).HasTitle = True
    timingChart.Chart.Axes(xlCategory).AxisTitle.Text = "elements"
    resultSheet.Activate
    Exit Sub
Failed:
    Application.StatusBar = False
    ReportFailure "DemoTiming"
End Sub
