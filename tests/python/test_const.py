"""pyVRQ.Const: period names, file types, read/write kinds and field names."""
import types

import pyVRQ

PERIODS = [
    ("cy_month", "月线"), ("cy_day", "日线"), ("cy_week", "周线"), ("cy_quarter", "季线"),
    ("cy_halfyear", "半年线"), ("cy_year", "年线"), ("cy_1m", "1分钟线"), ("cy_2m", "2分钟线"),
    ("cy_3m", "3分钟线"), ("cy_5m", "5分钟线"), ("cy_10m", "10分钟线"), ("cy_15m", "15分钟线"),
    ("cy_20m", "20分钟线"), ("cy_30m", "30分钟线"), ("cy_40m", "40分钟线"), ("cy_60m", "60分钟线"),
    ("cy_120m", "120分钟线"), ("cy_detail", "成交明细"), ("cy_1s", "1秒线"), ("cy_2s", "2秒线"),
    ("cy_3s", "3秒线"), ("cy_4s", "4秒线"), ("cy_5s", "5秒线"), ("cy_6s", "6秒线"),
    ("cy_10s", "10秒线"), ("cy_12s", "12秒线"), ("cy_15s", "15秒线"), ("cy_20s", "20秒线"),
    ("cy_30s", "30秒线"), ("cy_halfs", "半秒线"), ("cy_f30m", "期货30分钟线"), ("cy_f60m", "期货60分钟线"),
]
FILE_TYPES = ["ftCSV", "ftXLS", "ftStream", "ftString", "ftADO", "ftXML", "ftXLS2", "ftXLS3", "ftDBF"]
RW_KINDS = ["rwByte", "rwInt", "rwReal", "rwStr", "rwObj", "rwRaw", "rwBinary"]
FIELDS = """STOCKID STOCKNAME DATE PRICE OPEN CLOSE HIGH LOW VOL AMOUNT CJBS YCLOSE SYL1 SYL2
    BUY1 BUY2 BUY3 BUY4 BUY5 SALE1 SALE2 SALE3 SALE4 SALE5 BC1 BC2 BC3 BC4 BC5 SC1 SC2 SC3 SC4 SC5
    WB LB ZMM SECTIONAL_OPEN SECTIONAL_HIGH SECTIONAL_LOW SECTIONAL_VOL SECTIONAL_AMOUNT
    BUY_VOL BUY_AMOUNT SALE_VOL SALE_AMOUNT W_BUY W_SALE SECTIONAL_BUY_VOL SECTIONAL_BUY_AMOUNT
    SECTIONAL_SALE_VOL SECTIONAL_SALE_AMOUNT SECTIONAL_W_BUY SECTIONAL_W_SALE SECTIONAL_YCLOSE
    SECTIONAL_CJBS SECTIONAL_WB""".split()


def own_attributes():
    return [(k, v) for k, v in vars(pyVRQ.Const).items() if not (k.startswith("__") and k.endswith("__"))]


def test_const_is_a_submodule_without_docstring():
    assert isinstance(pyVRQ.Const, types.ModuleType)
    assert pyVRQ.Const.__name__ == "pyVRQ.Const"
    assert pyVRQ.Const.__doc__ is None


def test_const_holds_exactly_the_constants_in_order():
    expected = (
        PERIODS
        + [(name, i) for i, name in enumerate(FILE_TYPES)]
        + [(name, i) for i, name in enumerate(RW_KINDS)]
        + [(name, {"STOCKID": "StockID", "STOCKNAME": "StockName"}.get(name, name.lower())) for name in FIELDS]
    )
    assert len(expected) == 105
    assert own_attributes() == expected
    assert [type(v) for _, v in own_attributes()] == [type(v) for _, v in expected]


def test_spot_values():
    c = pyVRQ.Const
    assert (c.cy_day, c.SYL1, c.STOCKID, c.STOCKNAME, c.ftDBF, c.rwBinary) == ("日线", "syl1", "StockID", "StockName", 8, 6)
