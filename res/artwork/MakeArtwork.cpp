// Draws the launcher's artwork: the 800 x 538 window skin, the Cancel button's
// three 112 x 43 states and the application icon at 16, 32, 48 and 128 pixels.
// Everything is painted from code with a fixed random seed, so running it again
// gives the same pictures; the PNGs it writes are kept in the repository.
//
// Usage: zarn-make-artwork OUTPUT_FOLDER   (QT_QPA_PLATFORM=offscreen is enough)

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace {

// Many coordinates below are plain numbers that depend on this size, such as 400 for the middle of
// the title and the crest, or the 411 where the lower panel starts. A change here has to be
// carried over to them.
constexpr int kSkinWidth = 800;
constexpr int kSkinHeight = 538;
constexpr int kButtonWidth = 112;
constexpr int kButtonHeight = 43;
// The button control is 37 pixels high; the rows below are hidden by it.
constexpr int kButtonVisibleHeight = 37;

// Where the window puts its controls (pixels), so the skin can frame them.
const QRect kNewsPane(8, 140, 781, 266);
const QRect kProgressBar(12, 416, 776, 29);
const QRect kStatusLine(110, 457, 585, 21);
const QRect kButton(342, 486, 117, 37);

const QColor kGoldLight(0xff, 0xe9, 0xb0);
const QColor kGold(0xd9, 0xa4, 0x41);
const QColor kGoldDark(0x7a, 0x4e, 0x18);
const QColor kBronzeShadow(0x24, 0x16, 0x08);
const QColor kIce(0x7f, 0xd3, 0xff);

// `top` and `bottom` are painter coordinates, not offsets within the shape, and the stops run from
// 0 to 1 between them. Beyond either end the nearest stop's colour continues.
QLinearGradient VerticalGradient(qreal top, qreal bottom, std::initializer_list<std::pair<qreal, QColor>> stops) {
    QLinearGradient gradient(0, top, 0, bottom);
    for (const auto& [at, color] : stops) gradient.setColorAt(at, color);
    return gradient;
}

// Replaces the alpha instead of scaling it; 0 is fully transparent and 255 opaque.
QColor WithAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

// A soft round glow: full colour in the middle, fading to nothing at `radius`.
void Glow(QPainter& painter, QPointF centre, qreal radius, QColor color) {
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0.0, color);
    // At 45 % of the radius a third of the alpha is left, so the light gathers in the middle. The
    // division drops the fraction: 150 becomes 50 and 22 becomes 7.
    gradient.setColorAt(0.45, WithAlpha(color, color.alpha() / 3));
    gradient.setColorAt(1.0, WithAlpha(color, 0));
    // The pen stays off and the glow stays set as the brush after the call, so callers set their
    // own before they draw anything else.
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
}

// ---------------------------------------------------------------- the sky

void PaintSky(QPainter& painter, QRandomGenerator& random) {
    // This fill has to cover the whole picture, since PaintSkin passes an image whose pixels are
    // not initialised yet. The lightest stop, 0.22 of 538, lies at about y = 118, the base height
    // of the far ridge.
    painter.fillRect(QRect(0, 0, kSkinWidth, kSkinHeight), VerticalGradient(0, kSkinHeight,
                                                                            {{0.0, QColor(0x0b, 0x08, 0x1c)},
                                                                             {0.22, QColor(0x1a, 0x10, 0x38)},
                                                                             {0.5, QColor(0x10, 0x0b, 0x24)},
                                                                             {1.0, QColor(0x05, 0x04, 0x0c)}}));

    // Nebula: layered soft clouds, brighter towards the title.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    const QColor cloudColors[] = {QColor(0x6a, 0x2c, 0x91, 38), QColor(0x1b, 0x6f, 0x8a, 34),
                                  QColor(0xa8, 0x46, 0x1f, 26), QColor(0x3b, 0x2a, 0xa0, 34)};
    // In Plus mode overlapping clouds add up and grow brighter instead of hiding one another,
    // which is why the alphas are so low.
    for (int i = 0; i < 70; ++i) {
        // Centres run from -100 to 899, so clouds also reach in from beyond both sides and the
        // edges do not look thinner than the middle.
        const qreal x = random.bounded(kSkinWidth + 200) - 100;
        // The power pulls the clouds upwards: a random 0.5 becomes about 0.33 and gives y = 59,
        // where an even spread would give 85.
        const qreal y = 10 + std::pow(random.generateDouble(), 1.6) * 150;
        const qreal radius = 40 + random.bounded(130);
        Glow(painter, QPointF(x, y), radius, cloudColors[random.bounded(4)]);
    }
    // A bright band of dust behind the title.
    for (int i = 0; i < 26; ++i) {
        const qreal x = 160 + random.bounded(480);
        // The last term tilts the band: about 14 pixels higher at its left end (x = 160) and as
        // much lower at its right end.
        const qreal y = 50 + random.bounded(50) + (x - 400) * 0.06;
        Glow(painter, QPointF(x, y), 30 + random.bounded(50), QColor(0x9a, 0x5c, 0xd8, 22));
    }
    // Back to normal painting; left in Plus mode, the mountains and panels would be added to the
    // sky and let it shine through.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // Stars, denser near the top; a few large ones with a cross-shaped glint.
    for (int i = 0; i < 420; ++i) {
        const qreal x = random.generateDouble() * kSkinWidth;
        const qreal y = std::pow(random.generateDouble(), 1.4) * 150;
        // The cube keeps most stars small: sizes range from 0.3 to 1.6, but a random 0.5 gives
        // only about 0.46.
        const qreal size = 0.3 + std::pow(random.generateDouble(), 3.0) * 1.3;
        const int alpha = 90 + random.bounded(165);
        const QColor tint = random.bounded(5) == 0 ? QColor(0xc8, 0xe4, 0xff) : QColor(0xff, 0xf4, 0xe0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(WithAlpha(tint, alpha));
        painter.drawEllipse(QPointF(x, y), size, size);
    }
    for (int i = 0; i < 9; ++i) {
        const QPointF at(random.bounded(kSkinWidth), 8 + random.bounded(110));
        Glow(painter, at, 7, QColor(0xd8, 0xec, 0xff, 150));
        painter.setPen(QPen(QColor(0xe8, 0xf4, 0xff, 120), 0.8));
        painter.drawLine(at - QPointF(9, 0), at + QPointF(9, 0));
        painter.drawLine(at - QPointF(0, 9), at + QPointF(0, 9));
    }
}

// A ringed moon in the upper right: lit from the left, with a faint halo.
void PaintMoon(QPainter& painter) {
    const QPointF centre(668, 58);
    const qreal radius = 44;
    Glow(painter, centre, radius * 2.4, QColor(0x6f, 0x9c, 0xff, 46));

    // The back half of the ring goes behind the moon.
    painter.save();
    // With the origin moved to the moon's middle before the rotation, the ring turns about that
    // point and its rectangles can be centred on 0, 0.
    painter.translate(centre);
    painter.rotate(-14);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0xb8, 0xc8, 0xff, 60), 5));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so 0 to
    // 180 * 16 is the upper half of the ellipse. The lower half is drawn after the disc, which
    // makes the ring pass around the moon.
    painter.drawArc(QRectF(-95, -17, 190, 34), 0, 180 * 16);
    painter.setPen(QPen(QColor(0xd0, 0xdc, 0xff, 90), 1.2));
    painter.drawArc(QRectF(-104, -20, 208, 40), 0, 180 * 16);
    painter.restore();

    // The gradient's middle is shifted up and left, and its radius is about 59 pixels. The far rim
    // of the disc lies about 65 away from it, so the lower right edge takes the darkest colour.
    QRadialGradient body(centre + QPointF(-16, -14), radius * 1.35);
    body.setColorAt(0.0, QColor(0xe6, 0xdc, 0xf4));
    body.setColorAt(0.45, QColor(0x8e, 0x82, 0xb8));
    body.setColorAt(0.85, QColor(0x2c, 0x22, 0x54));
    body.setColorAt(1.0, QColor(0x16, 0x10, 0x30));
    painter.setPen(Qt::NoPen);
    painter.setBrush(body);
    painter.drawEllipse(centre, radius, radius);

    // Craters: darker patches clipped to the disc.
    QPainterPath disc;
    disc.addEllipse(centre, radius, radius);
    painter.save();
    painter.setClipPath(disc);
    const QPointF craters[] = {{-14, -6}, {10, 12}, {-4, 22}, {18, -16}, {-24, 14}};
    const qreal sizes[] = {9, 6, 4, 5, 3.5};
    // The count must match both arrays: a further crater needs an entry in `craters`, one in
    // `sizes` and a higher limit here.
    for (int i = 0; i < 5; ++i) {
        painter.setBrush(QColor(0x3a, 0x30, 0x62, 70));
        painter.drawEllipse(centre + craters[i], sizes[i], sizes[i] * 0.8);
    }
    // Night side.
    QRadialGradient shadow(centre + QPointF(34, 26), radius * 1.25);
    // The shadow's middle lies about 43 pixels to the lower right, almost on the rim, and it
    // reaches 55 pixels. The upper left of the disc is farther away than that and stays lit.
    shadow.setColorAt(0.0, QColor(0x06, 0x04, 0x10, 235));
    shadow.setColorAt(0.6, QColor(0x06, 0x04, 0x10, 150));
    shadow.setColorAt(1.0, QColor(0x06, 0x04, 0x10, 0));
    painter.setBrush(shadow);
    painter.drawEllipse(centre, radius, radius);
    // This also drops the clip to the disc; if it stayed, the front half of the ring would be cut
    // off at the moon's edge.
    painter.restore();

    // The front half of the ring passes over the moon.
    painter.save();
    painter.translate(centre);
    painter.rotate(-14);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0xc8, 0xd6, 0xff, 110), 5));
    painter.drawArc(QRectF(-95, -17, 190, 34), 180 * 16, 180 * 16);
    painter.setPen(QPen(QColor(0xe8, 0xee, 0xff, 150), 1.2));
    painter.drawArc(QRectF(-104, -20, 208, 40), 180 * 16, 180 * 16);
    painter.restore();
}

// A ridge line across the whole width by midpoint displacement.
QPainterPath Ridge(QRandomGenerator& random, qreal baseY, qreal roughness, qreal bottom) {
    // The number of points must be a power of two plus one (128 + 1), so that halving the step
    // always lands on whole indices and no point is skipped.
    constexpr int kPoints = 129;
    std::vector<qreal> height(kPoints, 0.0);
    height.front() = random.bounded(30.0);
    height.back() = random.bounded(30.0);
    qreal spread = roughness;
    // The first pass sets point 64 from the two ends, the next sets 32 and 96, and the last, with
    // step 2, fills the odd points. A pass reads only heights that are already set, so the steps
    // must go from coarse to fine.
    for (int step = kPoints - 1; step > 1; step /= 2) {
        for (int i = step / 2; i < kPoints; i += step) {
            height[i] = (height[i - step / 2] + height[i + step / 2]) / 2 + (random.generateDouble() - 0.5) * spread;
        }
        // Finer steps get smaller shifts, which gives large peaks with small teeth. From a
        // roughness of 70 the range shrinks to 38.5, then 21.2, and to about 1.9 in the seventh
        // pass. A factor nearer to 1 makes the line more jagged.
        spread *= 0.55;
    }
    QPainterPath path;
    path.moveTo(0, bottom);
    // Points are 800 / 128 = 6.25 pixels apart. Heights count upwards while y grows downwards,
    // hence the subtraction.
    for (int i = 0; i < kPoints; ++i) path.lineTo(i * (kSkinWidth / qreal(kPoints - 1)), baseY - height[i]);
    path.lineTo(kSkinWidth, bottom);
    path.closeSubpath();
    return path;
}

// Draws the far ridge first and the near one over it. The near ridge has a base 16 pixels lower
// and less roughness, and both take their shape from the shared random stream, so their order
// matters for the result as well as for the overlap.
void PaintMountains(QPainter& painter, QRandomGenerator& random) {
    const QPainterPath far = Ridge(random, 118, 70, 160);
    painter.setPen(Qt::NoPen);
    painter.setBrush(VerticalGradient(70, 150, {{0.0, QColor(0x2e, 0x20, 0x58)}, {1.0, QColor(0x14, 0x0e, 0x2a)}}));
    painter.drawPath(far);
    // Moonlight catches the far ridge's edge.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x9c, 0x8c, 0xe0, 70), 1.0));
    painter.drawPath(far);

    // The near ridge reaches down to the lower panel, behind the news frame.
    const QPainterPath near = Ridge(random, 134, 48, 412);
    painter.setPen(Qt::NoPen);
    // The gradient ends at y = 150 although the shape goes down to 412; its last colour fills
    // everything below.
    painter.setBrush(VerticalGradient(100, 150, {{0.0, QColor(0x12, 0x0c, 0x22)}, {1.0, QColor(0x07, 0x05, 0x10)}}));
    painter.drawPath(near);

    // Mist settling in the valleys.
    painter.fillRect(
        QRect(0, 100, kSkinWidth, 40),
        VerticalGradient(100, 140, {{0.0, QColor(0x7a, 0x60, 0xc0, 0)}, {1.0, QColor(0x7a, 0x60, 0xc0, 40)}}));
}

// ---------------------------------------------------------------- the title

void PaintTitle(QPainter& painter) {
    // Where this font is not installed Qt substitutes another one, and the letters come out
    // different. The title still ends up centred, because its position is taken from the measured
    // outline.
    QFont font("P052");
    font.setBold(true);
    font.setPixelSize(84);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 16);
    QPainterPath title;
    title.addText(0, 0, font, QStringLiteral("ZARN"));
    const QRectF bounds = title.boundingRect();
    // The text was laid out with its baseline at 0, 0. Moving by the measured middle puts the
    // outline's centre at (400, 64): with a middle at (150, -30), the shift would be (250, 94).
    // The letter spacing behind the last letter is not part of the outline and so does not push
    // the title to the left.
    title.translate(400 - bounds.center().x(), 64 - bounds.center().y());
    const QRectF box = title.boundingRect();

    // Ember glow behind the letters: the outline drawn wide and faint, narrowing.
    for (int width = 26; width >= 2; width -= 3) {
        // Nine strokes, from 26 pixels wide down to 2, each with an alpha of 10. At the outline
        // all nine overlap and build up to about 30 % cover; towards the outside fewer do, so the
        // glow fades.
        painter.setPen(QPen(QColor(0xff, 0x8a, 0x2a, 10), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(title);
    }
    // Drop shadow.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawPath(title.translated(3, 4));
    // Dark rim, then the gilded face.
    painter.setPen(QPen(kBronzeShadow, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The pen is centred on the outline, so 2 of its 4 pixels fall inside the letters. The face
    // painted next covers that half and leaves a rim of 2 pixels outside.
    painter.drawPath(title);
    painter.setPen(Qt::NoPen);
    // The sharp drop from light to dark between 0.42 and 0.52 imitates a horizon mirrored in
    // metal; spreading these two stops apart would make the letters look flat.
    painter.setBrush(VerticalGradient(box.top(), box.bottom(),
                                      {{0.0, kGoldLight},
                                       {0.42, QColor(0xf2, 0xc6, 0x62)},
                                       {0.52, QColor(0xa8, 0x6c, 0x22)},
                                       {0.75, QColor(0xe0, 0xa8, 0x48)},
                                       {1.0, QColor(0x8c, 0x58, 0x1a)}}));
    painter.drawPath(title);
    // A fine bright edge.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0xff, 0xf6, 0xd8, 150), 0.8));
    painter.drawPath(title);

    // Ornamental rule under the title: two tapering lines and a gem.
    const qreal y = box.bottom() + 16;
    // `side` mirrors the drawing about x = 400: the main line runs from 414 to 640 on the right
    // and from 386 to 160 on the left. The gem spans 392 to 408, so 6 pixels stay free on either
    // side.
    for (int side : {-1, 1}) {
        QLinearGradient fade(400, 0, 400 + side * 240, 0);
        fade.setColorAt(0.0, kGold);
        fade.setColorAt(1.0, WithAlpha(kGold, 0));
        painter.setPen(QPen(QBrush(fade), 1.4));
        painter.drawLine(QPointF(400 + side * 14, y), QPointF(400 + side * 240, y));
        painter.setPen(QPen(QBrush(fade), 0.8));
        painter.drawLine(QPointF(400 + side * 22, y + 4), QPointF(400 + side * 170, y + 4));
        painter.drawLine(QPointF(400 + side * 22, y - 4), QPointF(400 + side * 170, y - 4));
    }
    QPainterPath gem;
    gem.moveTo(400, y - 8);
    gem.lineTo(408, y);
    gem.lineTo(400, y + 8);
    gem.lineTo(392, y);
    gem.closeSubpath();
    Glow(painter, QPointF(400, y), 16, QColor(0x7f, 0xd3, 0xff, 120));
    painter.setPen(QPen(kGoldDark, 1));
    painter.setBrush(
        VerticalGradient(y - 8, y + 8, {{0.0, QColor(0xd8, 0xf4, 0xff)}, {1.0, QColor(0x2a, 0x8c, 0xc8)}}));
    painter.drawPath(gem);
}

// ---------------------------------------------------------------- frames

// A gilded bevelled frame `width` pixels wide just outside `inner`.
void PaintGildedFrame(QPainter& painter, const QRectF& inner, qreal width) {
    const QRectF outer = inner.adjusted(-width, -width, width, width);
    QPainterPath band;
    band.addRect(outer);
    band.addRect(inner);
    // Under this rule the inner rectangle counts as crossed twice and stays empty. A winding fill
    // would paint over the pane that PaintNewsFrame has just filled.
    band.setFillRule(Qt::OddEvenFill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(VerticalGradient(
        outer.top(), outer.bottom(),
        {{0.0, QColor(0xe8, 0xbc, 0x60)}, {0.5, QColor(0x9a, 0x66, 0x24)}, {1.0, QColor(0xc8, 0x92, 0x40)}}));
    painter.drawPath(band);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x1a, 0x10, 0x04), 1));
    // A 1-pixel pen is centred on its line, so the half-pixel shift places it on whole pixels;
    // without it antialiasing would smear it over two. The outer line moves inwards and the inner
    // one outwards, which keeps both on the gilded band.
    painter.drawRect(outer.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.drawRect(inner.adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.setPen(QPen(QColor(0xff, 0xec, 0xb8, 120), 1));
    // Only the top and left edges get the bright line, as if light fell from the upper left.
    painter.drawLine(outer.topLeft() + QPointF(1.5, 1.5), outer.topRight() + QPointF(-1.5, 1.5));
    painter.drawLine(outer.topLeft() + QPointF(1.5, 1.5), outer.bottomLeft() + QPointF(1.5, -1.5));
}

// A gold stud with a blue stone, for the frame's corners.
void PaintStud(QPainter& painter, QPointF centre, qreal radius) {
    Glow(painter, centre, radius * 2.6, QColor(0x7f, 0xd3, 0xff, 70));
    painter.setPen(QPen(kBronzeShadow, 1));
    painter.setBrush(VerticalGradient(centre.y() - radius, centre.y() + radius,
                                      {{0.0, kGoldLight}, {0.5, kGold}, {1.0, kGoldDark}}));
    painter.drawEllipse(centre, radius, radius);
    painter.setPen(Qt::NoPen);
    // The stone's bright spot is moved a fifth of the radius up and left, to agree with the light
    // on the frame.
    QRadialGradient stone(centre - QPointF(radius * 0.2, radius * 0.2), radius * 0.6);
    stone.setColorAt(0.0, QColor(0xe0, 0xf6, 0xff));
    stone.setColorAt(0.5, QColor(0x3c, 0xa8, 0xe8));
    stone.setColorAt(1.0, QColor(0x10, 0x3a, 0x68));
    painter.setBrush(stone);
    painter.drawEllipse(centre, radius * 0.55, radius * 0.55);
}

void PaintNewsFrame(QPainter& painter) {
    // The conversion matters: QRectF gives the true edges, right 789 and bottom 406, where QRect's
    // right() and bottom() are one less for historical reasons in Qt.
    const QRectF pane(kNewsPane);
    // The page covers this; it shows only while the page is still blank.
    painter.fillRect(pane, VerticalGradient(pane.top(), pane.bottom(),
                                            {{0.0, QColor(0x16, 0x11, 0x2a)}, {1.0, QColor(0x0a, 0x08, 0x14)}}));
    PaintGildedFrame(painter, pane, 5);
    // A crest on the frame's top edge, under the title's gem.
    QPainterPath crest;
    // The 5 is the frame width passed above, so the two must change together. The crest then
    // stands on y = 135 and rises to 123.
    const qreal top = pane.top() - 5;
    crest.moveTo(340, top);
    crest.cubicTo(370, top, 380, top - 10, 400, top - 12);
    crest.cubicTo(420, top - 10, 430, top, 460, top);
    crest.closeSubpath();
    painter.setPen(QPen(kBronzeShadow, 1));
    painter.setBrush(VerticalGradient(top - 12, top, {{0.0, kGoldLight}, {1.0, kGoldDark}}));
    painter.drawPath(crest);
    // The studs come last, to cover the frame's corners. Moved 2 pixels outwards, they sit near
    // the middle of the 5-pixel band.
    for (QPointF corner : {pane.topLeft() + QPointF(-2, -2), pane.topRight() + QPointF(2, -2),
                           pane.bottomLeft() + QPointF(-2, 2), pane.bottomRight() + QPointF(2, 2)}) {
        PaintStud(painter, corner, 5);
    }
}

// A dark recessed plate with a gold hairline around `control`.
void PaintRecess(QPainter& painter, const QRectF& control, qreal margin, qreal radius) {
    const QRectF plate = control.adjusted(-margin, -margin, margin, margin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 120));
    // Shifted down by 1.5 pixels, the shadow shows as a thin dark line below the plate, which is
    // painted over the rest of it.
    painter.drawRoundedRect(plate.translated(0, 1.5), radius, radius);
    painter.setBrush(VerticalGradient(plate.top(), plate.bottom(),
                                      {{0.0, QColor(0x05, 0x04, 0x0a)}, {1.0, QColor(0x1a, 0x14, 0x2c)}}));
    painter.setPen(QPen(WithAlpha(kGold, 170), 1));
    painter.drawRoundedRect(plate.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void PaintLowerPanel(QPainter& painter) {
    // The panel under the news: carved dark stone with a faint violet sheen.
    const QRectF panel(0, 411, kSkinWidth, kSkinHeight - 411);
    // The panel starts at 411 because the news pane ends at 140 + 266 = 406 and its frame adds 5.
    painter.fillRect(panel, VerticalGradient(panel.top(), panel.bottom(),
                                             {{0.0, QColor(0x14, 0x0f, 0x26)},
                                              {0.4, QColor(0x0c, 0x09, 0x18)},
                                              {1.0, QColor(0x06, 0x05, 0x0c)}}));
    PaintRecess(painter, kProgressBar, 3, 4);
    PaintRecess(painter, kStatusLine, 3, 3);

    // Flourishes leading to the Cancel button from both sides (its picture is
    // 112 pixels wide, so its middle is at 398).
    const qreal middle = kButton.left() + kButtonWidth / 2.0;
    // The middle is taken from the 37 visible rows (486 + 18.5 = 504.5); the full 43 would put the
    // flourishes 3 pixels too low.
    const qreal y = kButton.top() + kButtonVisibleHeight / 2.0;
    for (int side : {-1, 1}) {
        // Starts 10 pixels clear of the button's picture: at 464 on the right and 332 on the left.
        // The tip drawn below reaches 6 pixels back towards the button, so 4 remain free.
        const qreal start = middle + side * (kButtonWidth / 2.0 + 10);
        QLinearGradient fade(start, 0, start + side * 260, 0);
        fade.setColorAt(0.0, kGold);
        fade.setColorAt(1.0, WithAlpha(kGold, 0));
        painter.setPen(QPen(QBrush(fade), 1.2));
        painter.drawLine(QPointF(start, y), QPointF(start + side * 260, y));
        painter.setPen(QPen(QBrush(fade), 0.7));
        painter.drawLine(QPointF(start + side * 8, y - 5), QPointF(start + side * 180, y - 5));
        painter.drawLine(QPointF(start + side * 8, y + 5), QPointF(start + side * 180, y + 5));
        QPainterPath tip;
        tip.moveTo(start, y - 5);
        tip.lineTo(start - side * 6, y);
        tip.lineTo(start, y + 5);
        tip.lineTo(start + side * 4, y);
        tip.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(kGold);
        painter.drawPath(tip);
    }

    QFont font("DejaVu Sans");
    font.setPixelSize(10);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    painter.setFont(font);
    painter.setPen(WithAlpha(kGold, 150));
    painter.drawText(QRectF(600, 520, 192, 16), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("v1.0.0.1"));
    painter.drawText(QRectF(8, 520, 192, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ZARN ONLINE"));
}

// Fine grain over the whole picture keeps the gradients from banding.
void AddGrain(QImage& image, QRandomGenerator& random, int amount) {
    for (int y = 0; y < image.height(); ++y) {
        // Reading a row as QRgb needs a format with 32 bits per pixel, such as the RGB32 that
        // PaintSkin uses.
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // One value serves all three channels, so the grain changes brightness and hardly the
            // hue. An amount of 2 gives -2 to 2. Near black or white the sum could leave the range
            // 0 to 255, hence qBound.
            const int noise = random.bounded(2 * amount + 1) - amount;
            const QRgb pixel = line[x];
            line[x] = qRgb(qBound(0, qRed(pixel) + noise, 255), qBound(0, qGreen(pixel) + noise, 255),
                           qBound(0, qBlue(pixel) + noise, 255));
        }
    }
}

QImage PaintSkin() {
    QImage image(kSkinWidth, kSkinHeight, QImage::Format_RGB32);
    // Sky, mountains and grain draw from this one stream in turn. One call more or less shifts the
    // values of everything painted later, so a different number of stars also changes the ridges
    // and the grain.
    QRandomGenerator random(0x5a41524e);  // "ZARN"
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted from back to front. The news frame has to follow the lower panel: its bottom studs
    // reach down to y = 413, 2 pixels into the panel, and would otherwise be cut off.
    PaintSky(painter, random);
    PaintMoon(painter);
    PaintMountains(painter, random);
    PaintTitle(painter);
    PaintLowerPanel(painter);
    PaintNewsFrame(painter);
    // Painting must be finished before AddGrain changes the pixels directly.
    painter.end();
    AddGrain(image, random, 2);
    return image;
}

// ---------------------------------------------------------------- the button

enum class ButtonLook { Normal, Hot, Pressed };

// The looks share one geometry and differ in colours and finish, so the button does not seem to
// jump when its picture is swapped. Normal and Hot get a gloss, Hot an ember glow on top of it,
// and Pressed a shadow line instead.
QImage PaintButton(ButtonLook look) {
    QImage image(kButtonWidth, kButtonHeight, QImage::Format_RGB32);
    // The format has no transparency, so this colour stays visible outside the rounded corners and
    // fills the 6 rows below the visible part.
    image.fill(QColor(0x0a, 0x08, 0x14));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plate(0.5, 0.5, kButtonWidth - 1, kButtonVisibleHeight - 1);

    const QColor rimTop = look == ButtonLook::Hot ? QColor(0xff, 0xe4, 0x90) : QColor(0xe0, 0xb0, 0x58);
    const QColor rimBottom = look == ButtonLook::Hot ? QColor(0xa0, 0x6c, 0x24) : QColor(0x6a, 0x42, 0x14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(VerticalGradient(plate.top(), plate.bottom(), {{0.0, rimTop}, {1.0, rimBottom}}));
    painter.drawRoundedRect(plate, 6, 6);

    // The face sits lower than the plate's middle: the caption is centred on
    // the full 43-pixel picture, of which the control shows the top 37 rows.
    const QRectF face = plate.adjusted(3, 4, -3, -3);
    QLinearGradient fill(0, face.top(), 0, face.bottom());
    switch (look) {
        case ButtonLook::Normal:
            fill.setColorAt(0.0, QColor(0x8a, 0x2e, 0x1c));
            fill.setColorAt(0.5, QColor(0x5a, 0x16, 0x10));
            fill.setColorAt(1.0, QColor(0x34, 0x0a, 0x08));
            break;
        case ButtonLook::Hot:
            fill.setColorAt(0.0, QColor(0xc8, 0x4e, 0x26));
            fill.setColorAt(0.5, QColor(0x8e, 0x26, 0x14));
            fill.setColorAt(1.0, QColor(0x56, 0x12, 0x0a));
            break;
        case ButtonLook::Pressed:
            // The dark end is at the top here, the reverse of the other two looks, which makes the
            // face appear hollow.
            fill.setColorAt(0.0, QColor(0x22, 0x06, 0x05));
            fill.setColorAt(0.5, QColor(0x40, 0x0e, 0x0a));
            fill.setColorAt(1.0, QColor(0x5c, 0x18, 0x10));
            break;
    }
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(0x1c, 0x08, 0x02), 1));
    painter.drawRoundedRect(face, 4, 4);

    if (look == ButtonLook::Pressed) {
        // Shadow along the top edge: the face is pushed in.
        painter.setPen(QPen(QColor(0, 0, 0, 140), 2));
        painter.drawLine(QPointF(face.left() + 3, face.top() + 1.5), QPointF(face.right() - 3, face.top() + 1.5));
    } else {
        // Glossy highlight on the upper half of the face.
        QPainterPath gloss;
        // The face is 29 pixels high, so the gloss ends at its middle, y = 19. Its gradient
        // reaches alpha 0 at the same height and leaves no visible lower edge.
        gloss.addRoundedRect(face.adjusted(2, 1.5, -2, -face.height() / 2), 3, 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(VerticalGradient(
            face.top(), face.center().y(),
            {{0.0, QColor(255, 230, 200, look == ButtonLook::Hot ? 90 : 60)}, {1.0, QColor(255, 230, 200, 0)}}));
        painter.drawPath(gloss);
    }
    if (look == ButtonLook::Hot) {
        // The glow starts at the middle of the bottom edge with a radius of 52.5, more than the
        // face's height of 29, so some of it reaches the top. Drawing it as the face's own rounded
        // shape keeps it off the rim.
        QRadialGradient ember(face.center().x(), face.bottom(), face.width() / 2);
        ember.setColorAt(0.0, QColor(0xff, 0xa0, 0x40, 90));
        ember.setColorAt(1.0, QColor(0xff, 0xa0, 0x40, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ember);
        painter.drawRoundedRect(face, 4, 4);
    }
    return image;
}

// ---------------------------------------------------------------- the icon

// A gold-rimmed dark shield bearing a jagged "Z", drawn for each size on its own
// so the small ones stay crisp.
QImage PaintIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage is not initialised; whatever lies outside the shield has to be made transparent
    // first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a grid of 128 units for each size. Pen widths are scaled along with
    // them, which is why some depend on `size`.
    painter.scale(size / 128.0, size / 128.0);

    QPainterPath shield;
    shield.moveTo(64, 4);
    shield.cubicTo(84, 14, 104, 16, 120, 14);
    shield.cubicTo(122, 64, 104, 100, 64, 124);
    shield.cubicTo(24, 100, 6, 64, 8, 14);
    shield.cubicTo(24, 16, 44, 14, 64, 4);
    shield.closeSubpath();

    // Small icons need a thicker rim in grid units: 12 units are 1.5 pixels at size 16, and 9 are
    // 2.25 at size 32, the same as 6 at size 48. With 6 units, the rim at size 16 would be only
    // 0.75 pixels wide.
    const qreal rim = size <= 16 ? 12 : size <= 32 ? 9 : 6;
    // This pen is 4 units wider than the gold one drawn over it, so 2 units of dark outline remain
    // outside the rim.
    painter.setPen(QPen(QColor(0x2a, 0x18, 0x06), rim + 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(shield);
    painter.setPen(QPen(QBrush(VerticalGradient(4, 124, {{0.0, kGoldLight}, {0.5, kGold}, {1.0, kGoldDark}})), rim,
                        Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QRadialGradient field(64, 40, 90);
    field.setColorAt(0.0, QColor(0x3c, 0x22, 0x78));
    field.setColorAt(1.0, QColor(0x0c, 0x08, 0x1c));
    painter.setBrush(field);
    painter.drawPath(shield);

    // The outline goes along the top bar, down the right side of the diagonal, around the bottom
    // bar and back up the diagonal's left side.
    QPainterPath zed;
    zed.moveTo(34, 30);
    zed.lineTo(96, 30);
    zed.lineTo(96, 42);
    zed.lineTo(58, 82);
    zed.lineTo(96, 82);
    zed.lineTo(88, 98);
    zed.lineTo(32, 98);
    zed.lineTo(32, 86);
    zed.lineTo(70, 46);
    zed.lineTo(40, 46);
    zed.closeSubpath();
    // Four faint strokes, 14, 10, 6 and 2 units wide, add up to a glow around the letter. The two
    // smallest icons go without: at size 16 the widest stroke would be under 2 pixels.
    if (size >= 48) {
        for (int width = 14; width >= 2; width -= 4) {
            painter.setPen(QPen(QColor(0x7f, 0xd3, 0xff, 30), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(zed);
        }
    }
    painter.setPen(QPen(QColor(0x1a, 0x0e, 0x02), size <= 16 ? 0 : 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    // A pen of width 0 still draws a one-pixel line in Qt, so the outline has to be switched off
    // explicitly.
    if (size <= 16) painter.setPen(Qt::NoPen);
    painter.setBrush(VerticalGradient(
        30, 98, {{0.0, QColor(0xff, 0xf4, 0xd0)}, {0.5, QColor(0xf0, 0xc0, 0x5a)}, {1.0, QColor(0xb0, 0x72, 0x22)}}));
    painter.drawPath(zed);
    return image;
}

// A failure is reported and returned instead of ending the program, so main can still try the
// remaining pictures.
bool Save(const QImage& image, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    if (image.save(path, "PNG")) {
        QTextStream(stdout) << "wrote " << path << "\n";
        return true;
    }
    QTextStream(stderr) << "cannot write " << path << "\n";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Needed before any text is painted, because Qt's fonts depend on it. It also removes Qt's own
    // options, such as -platform, from `argc`, so the count is checked only afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 64;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parent folders.
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = Save(PaintSkin().convertToFormat(QImage::Format_RGB888), folder, "skin.png");
    // Save stands before `&& ok` on purpose: the other way round, one failure would skip the
    // pictures that follow.
    ok =
        Save(PaintButton(ButtonLook::Normal).convertToFormat(QImage::Format_RGB888), folder, "button-normal.png") && ok;
    ok = Save(PaintButton(ButtonLook::Hot).convertToFormat(QImage::Format_RGB888), folder, "button-hot.png") && ok;
    ok = Save(PaintButton(ButtonLook::Pressed).convertToFormat(QImage::Format_RGB888), folder, "button-pressed.png") &&
         ok;
    // The icons are saved without the conversion to RGB888 used above, which would lose their
    // transparent surroundings.
    for (int size : {16, 32, 48, 128})
        ok = Save(PaintIcon(size), folder, QString("zarn-launcher-%1.png").arg(size)) && ok;
    return ok ? 0 : 1;
}
