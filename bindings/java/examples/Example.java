import quorvel.Quorvel;

public class Example {
    public static void main(String[] args) {
        float[] prices = {100.0f, 101.5f, 101.0f, 102.25f, 103.0f, 102.5f};
        float[] smooth = Quorvel.filter(prices, 20);
        for (float value : smooth) System.out.println(value);
    }
}
